// Joints and joint groups: the joint base class, one small class per joint type, and the contact joint.
#include "binding.h"

#include <pybind11/stl.h>

namespace kynpy {

// A grouped joint's record belongs to its group until the group is emptied: releasing it on its own only
// makes it inert (detached, disabled) and forgets the Python object.
void Joint::release() {
  if (!alive_) return;
  alive_ = false;
  dJointSetData(id, nullptr);
  if (group) {
    dJointAttach(id, nullptr, nullptr);
    dJointDisable(id);
  } else {
    dJointDestroy(id);
  }
  id = nullptr;
  world = nullptr;
  group = nullptr;
}

Joint *jointOf(dJointID j) { return j ? static_cast<Joint *>(dJointGetData(j)) : nullptr; }

void JointGroup::empty() {
  check();
  std::vector<Handle *> hs;
  std::vector<py::object> held = takeAll(hs);
  for (Handle *h : hs) {
    auto *j = static_cast<Joint *>(h);
    j->alive_ = false;
    dJointSetData(j->id, nullptr);
    j->id = nullptr;
    j->world = nullptr;
    j->group = nullptr;
  }
  dJointGroupEmpty(id);
  for (Handle *h : hs) {
    h->keeper = py::object();
    h->keeper2 = py::object();
  }
  held.clear();
}

void JointGroup::release() {
  if (!alive_) return;
  empty();
  for (World *w : worlds) {
    auto &g = w->groups;
    g.erase(std::remove(g.begin(), g.end(), this), g.end());
  }
  worlds.clear();
  dJointGroupDestroy(id);
  id = nullptr;
  alive_ = false;
}

namespace {

// One C++ type per joint kind, so that pybind11 hands back the right Python class for a record.
template <int Type>
struct TypedJoint final : Joint {};

using BallJoint = TypedJoint<dJointTypeBall>;
using HingeJoint = TypedJoint<dJointTypeHinge>;
using SliderJoint = TypedJoint<dJointTypeSlider>;
using FixedJoint = TypedJoint<dJointTypeFixed>;
using NullJoint = TypedJoint<dJointTypeNull>;
using ContactJoint = TypedJoint<dJointTypeContact>;

// Puts a new record under its Python object: the group holds it when there is one, else the world.
template <class T>
T *adoptJoint(World &w, JointGroup *g, dJointID id) {
  auto *j = new T;
  j->id = id;
  j->world = &w;
  j->group = g;
  j->pendingOwner = g ? static_cast<Owner *>(g) : static_cast<Owner *>(&w);
  if (g) {
    w.noteGroup(g);
    j->keeper2 = py::cast(&w, py::return_value_policy::reference);
  }
  dJointSetData(id, j);
  return j;
}

template <class T>
T *makeJoint(World &w, JointGroup *g, dJointID (*create)(dWorldID, dJointGroupID)) {
  dWorldID wid = w.get();
  dJointGroupID gid = g ? g->get() : nullptr;
  return adoptJoint<T>(w, g, create(wid, gid));
}

using ParamSet = void (*)(dJointID, int, dReal);
using ParamGet = dReal (*)(dJointID, int);

// The pieces every joint class has: its constructor, the generic parameter access and the limit/motor
// parameters as properties (for the types that have them).
template <class T>
py::class_<T, Joint> jointClass(py::module_ &m, const char *name, const char *doc,
                                dJointID (*create)(dWorldID, dJointGroupID), ParamSet set, ParamGet get,
                                const char *setName, bool limits) {
  py::class_<T, Joint> c(m, name, doc, gcSupport());
  c.def(py::init([create](World &w, JointGroup *g) { return makeJoint<T>(w, g, create); }), py::arg("world"),
        py::arg("group") = nullptr);
  c.def(
      "set_param",
      [set, setName](T &j, int p, dReal v) {
        checkNotNaN(v, setName);
        set(j.get(), p, v);
      },
      py::arg("param"), py::arg("value"));
  c.def("get_param", [get](T &j, int p) { return get(j.get(), p); }, py::arg("param"));
  if (limits) {
    struct P {
      const char *name;
      int num;
    };
    static const P params[] = {{"lo_stop", dParamLoStop},   {"hi_stop", dParamHiStop},
                               {"vel", dParamVel},          {"fmax", dParamFMax},
                               {"fudge_factor", dParamFudgeFactor}, {"bounce", dParamBounce},
                               {"cfm", dParamCFM},          {"stop_erp", dParamStopERP},
                               {"stop_cfm", dParamStopCFM}};
    for (const P &p : params) {
      const int num = p.num;
      c.def_property(
          p.name, [get, num](T &j) { return get(j.get(), num); },
          [set, num, setName](T &j, dReal v) {
            checkNotNaN(v, setName);
            set(j.get(), num, v);
          });
    }
  }
  adoptOnInit<T>(c);
  return c;
}

template <class T>
void vecProperty(py::class_<T, Joint> &c, const char *name, void (*getter)(dJointID, dVector3),
                 void (*setter)(dJointID, dReal, dReal, dReal), const char *setName) {
  c.def_property(
      name,
      [getter](T &j) {
        dVector3 r;
        getter(j.get(), r);
        return vec3(r);
      },
      [setter, setName](T &j, py::object v) {
        dReal x[3];
        readVector(v, x, 3, setName);
        setter(j.get(), x[0], x[1], x[2]);
        raisePendingWarning();
      });
}

// An axis must have a direction: the library would warn and keep an arbitrary one.
template <class T>
void axisProperty(py::class_<T, Joint> &c, const char *name, void (*getter)(dJointID, dVector3),
                  void (*setter)(dJointID, dReal, dReal, dReal), const char *setName) {
  c.def_property(
      name,
      [getter](T &j) {
        dVector3 r;
        getter(j.get(), r);
        return vec3(r);
      },
      [setter, setName](T &j, py::object v) {
        dReal x[3];
        readVector(v, x, 3, setName);
        if (x[0] == 0 && x[1] == 0 && x[2] == 0) fail("zero length axis in %s()", setName);
        setter(j.get(), x[0], x[1], x[2]);
        raisePendingWarning();
      });
}

Body *bodyArg(py::object o, Joint &j) {
  if (o.is_none()) return nullptr;
  if (!py::isinstance<Body>(o)) throw py::type_error("expected a kyn.Body or None");
  Body *b = o.cast<Body *>();
  b->check();
  if (b->world != j.world) fail("joint and bodies must be in same world in %s()", "dJointAttach");
  return b;
}

}  // namespace

void bindJoints(py::module_ &m) {
  py::class_<JointGroup> group(m, "JointGroup", "A group of joints destroyed together (contacts of a step).",
                               gcSupport());
  group
      .def(py::init([]() {
        auto *g = new JointGroup;
        g->id = dJointGroupCreate(0);
        return g;
      }))
      .def("empty", &JointGroup::empty, "Destroy every joint of the group.")
      .def("destroy", &JointGroup::release)
      .def_property_readonly("alive", &JointGroup::alive)
      .def("__len__", [](JointGroup &g) {
        g.check();
        return g.members.size();
      });

  py::class_<Joint>(m, "Joint", "Base of the joint classes.", gcSupport())
      .def("attach",
           [](Joint &j, py::object b1, py::object b2) {
             j.check();
             Body *p1 = bodyArg(b1, j), *p2 = bodyArg(b2, j);
             dJointAttach(j.id, p1 ? p1->id : nullptr, p2 ? p2->id : nullptr);
           },
           py::arg("body1"), py::arg("body2") = py::none(),
           "Attach to two bodies; None stands for the fixed world.")
      .def("destroy",
           [](Joint &j) {
             if (!j.alive()) return;
             Owner *o = j.owner;
             j.release();
             if (o) o->drop(&j);
           })
      .def_property_readonly("alive", &Joint::alive)
      .def_property_readonly("type", [](Joint &j) { return (int)dJointGetType(j.get()); })
      .def_property_readonly("bodies",
                             [](Joint &j) {
                               dJointID id = j.get();
                               py::list out;
                               for (int i = 0; i < 2; ++i) {
                                 Body *b = bodyOf(dJointGetBody(id, i));
                                 out.append(b ? py::cast(b, py::return_value_policy::reference) : py::none());
                               }
                               return py::tuple(out);
                             })
      .def_property(
          "enabled", [](Joint &j) { return dJointIsEnabled(j.get()) != 0; },
          [](Joint &j, bool on) { on ? dJointEnable(j.get()) : dJointDisable(j.get()); });

  auto ball = jointClass<BallJoint>(m, "BallJoint", "Ball and socket: keeps one anchor point of each side together.",
                                    dJointCreateBall, dJointSetBallParam, dJointGetBallParam, "dJointSetBallParam",
                                    false);
  vecProperty(ball, "anchor", dJointGetBallAnchor, dJointSetBallAnchor, "dJointSetBallAnchor");
  ball.def_property_readonly("anchor2", [](BallJoint &j) {
    dVector3 r;
    dJointGetBallAnchor2(j.get(), r);
    return vec3(r);
  });

  auto hinge = jointClass<HingeJoint>(m, "HingeJoint", "Rotation about one axis through an anchor.",
                                      dJointCreateHinge, dJointSetHingeParam, dJointGetHingeParam,
                                      "dJointSetHingeParam", true);
  vecProperty(hinge, "anchor", dJointGetHingeAnchor, dJointSetHingeAnchor, "dJointSetHingeAnchor");
  axisProperty(hinge, "axis", dJointGetHingeAxis, dJointSetHingeAxis, "dJointSetHingeAxis");
  hinge.def_property_readonly("angle", [](HingeJoint &j) { return dJointGetHingeAngle(j.get()); })
      .def_property_readonly("angle_rate", [](HingeJoint &j) { return dJointGetHingeAngleRate(j.get()); })
      .def("add_torque", [](HingeJoint &j, dReal t) {
        checkFinite(t, "dJointAddHingeTorque");
        dJointAddHingeTorque(j.get(), t);
      });

  auto slider = jointClass<SliderJoint>(m, "SliderJoint", "Translation along one axis.", dJointCreateSlider,
                                        dJointSetSliderParam, dJointGetSliderParam, "dJointSetSliderParam", true);
  axisProperty(slider, "axis", dJointGetSliderAxis, dJointSetSliderAxis, "dJointSetSliderAxis");
  slider.def_property_readonly("position", [](SliderJoint &j) { return dJointGetSliderPosition(j.get()); })
      .def_property_readonly("position_rate", [](SliderJoint &j) { return dJointGetSliderPositionRate(j.get()); })
      .def("add_force", [](SliderJoint &j, dReal f) {
        checkFinite(f, "dJointAddSliderForce");
        dJointAddSliderForce(j.get(), f);
      });

  auto fixed = jointClass<FixedJoint>(m, "FixedJoint", "Locks the relative pose recorded by set_fixed().",
                                      dJointCreateFixed, dJointSetFixedParam, dJointGetFixedParam,
                                      "dJointSetFixedParam", false);
  fixed.def("set_fixed", [](FixedJoint &j) { dJointSetFixed(j.get()); });

  py::class_<NullJoint, Joint> null(m, "NullJoint", "A joint without constraint rows.", gcSupport());
  null.def(py::init([](World &w, JointGroup *g) { return makeJoint<NullJoint>(w, g, dJointCreateNull); }),
           py::arg("world"), py::arg("group") = nullptr);
  adoptOnInit<NullJoint>(null);

  // ---- Contacts -----------------------------------------------------------------------------------------------
  py::class_<dSurfaceParameters>(m, "Surface", "The surface of a contact: friction, bounce, softness, motion, slip.")
      .def(py::init([](int mode, dReal mu, dReal mu2, dReal bounce, dReal bounce_vel, dReal soft_erp,
                       dReal soft_cfm, dReal motion1, dReal motion2, dReal motionN, dReal slip1, dReal slip2) {
             for (double v : {mu, mu2, bounce, bounce_vel, soft_erp, soft_cfm, motion1, motion2, motionN, slip1, slip2})
               checkNotNaN(v, "dJointCreateContact");
             return dSurfaceParameters{mode, mu, mu2, bounce, bounce_vel, soft_erp, soft_cfm,
                                       motion1, motion2, motionN, slip1, slip2};
           }),
           py::arg("mode") = 0, py::arg("mu") = dInfinity, py::arg("mu2") = 0, py::arg("bounce") = 0,
           py::arg("bounce_vel") = 0, py::arg("soft_erp") = 0, py::arg("soft_cfm") = 0, py::arg("motion1") = 0,
           py::arg("motion2") = 0, py::arg("motionN") = 0, py::arg("slip1") = 0, py::arg("slip2") = 0)
      .def_readwrite("mode", &dSurfaceParameters::mode)
      .def_readwrite("mu", &dSurfaceParameters::mu)
      .def_readwrite("mu2", &dSurfaceParameters::mu2)
      .def_readwrite("bounce", &dSurfaceParameters::bounce)
      .def_readwrite("bounce_vel", &dSurfaceParameters::bounce_vel)
      .def_readwrite("soft_erp", &dSurfaceParameters::soft_erp)
      .def_readwrite("soft_cfm", &dSurfaceParameters::soft_cfm)
      .def_readwrite("motion1", &dSurfaceParameters::motion1)
      .def_readwrite("motion2", &dSurfaceParameters::motion2)
      .def_readwrite("motionN", &dSurfaceParameters::motionN)
      .def_readwrite("slip1", &dSurfaceParameters::slip1)
      .def_readwrite("slip2", &dSurfaceParameters::slip2);

  py::class_<ContactJoint, Joint> contact(m, "ContactJoint", "A contact joint made from a collision result.",
                                          gcSupport());
  contact.def(py::init([](World &w, JointGroup *g, const dSurfaceParameters &surface, const ContactPoint &point,
                          py::object fdir1) {
                dContact c{};
                c.surface = surface;
                c.geom = point.c;
                // The geoms may have gone since the collision: the record keeps only live ones.
                Geom *g1 = point.g1.is_none() ? nullptr : point.g1.cast<Geom *>();
                Geom *g2 = point.g2.is_none() ? nullptr : point.g2.cast<Geom *>();
                c.geom.g1 = g1 && g1->alive() ? g1->id : nullptr;
                c.geom.g2 = g2 && g2->alive() ? g2->id : nullptr;
                if (!fdir1.is_none()) readVector(fdir1, c.fdir1, 3, "dJointCreateContact");
                dWorldID wid = w.get();
                dJointGroupID gid = g ? g->get() : nullptr;
                auto *j = adoptJoint<ContactJoint>(w, g, dJointCreateContact(wid, gid, &c));
                return j;
              }),
              py::arg("world"), py::arg("group"), py::arg("surface"), py::arg("contact"),
              py::arg("fdir1") = py::none());
  adoptOnInit<ContactJoint>(contact);

  // Constants: joint types, parameters and surface mode bits.
  m.attr("JointTypeBall") = (int)dJointTypeBall;
  m.attr("JointTypeHinge") = (int)dJointTypeHinge;
  m.attr("JointTypeSlider") = (int)dJointTypeSlider;
  m.attr("JointTypeContact") = (int)dJointTypeContact;
  m.attr("JointTypeFixed") = (int)dJointTypeFixed;
  m.attr("JointTypeNull") = (int)dJointTypeNull;
  const std::pair<const char *, int> params[] = {
      {"ParamLoStop", dParamLoStop}, {"ParamHiStop", dParamHiStop},   {"ParamVel", dParamVel},
      {"ParamFMax", dParamFMax},     {"ParamFudgeFactor", dParamFudgeFactor}, {"ParamBounce", dParamBounce},
      {"ParamCFM", dParamCFM},       {"ParamStopERP", dParamStopERP}, {"ParamStopCFM", dParamStopCFM},
      {"ParamSuspensionERP", dParamSuspensionERP}, {"ParamSuspensionCFM", dParamSuspensionCFM},
      {"ParamERP", dParamERP},       {"ParamGroup", dParamGroup}};
  for (const auto &p : params) m.attr(p.first) = p.second;
  const std::pair<const char *, int> modes[] = {
      {"ContactMu2", dContactMu2},         {"ContactFDir1", dContactFDir1},     {"ContactBounce", dContactBounce},
      {"ContactSoftERP", dContactSoftERP}, {"ContactSoftCFM", dContactSoftCFM}, {"ContactMotion1", dContactMotion1},
      {"ContactMotion2", dContactMotion2}, {"ContactMotionN", dContactMotionN}, {"ContactSlip1", dContactSlip1},
      {"ContactSlip2", dContactSlip2},     {"ContactApprox1_1", dContactApprox1_1},
      {"ContactApprox1_2", dContactApprox1_2}, {"ContactApprox1", dContactApprox1}};
  for (const auto &p : modes) m.attr(p.first) = p.second;
}

}  // namespace kynpy
