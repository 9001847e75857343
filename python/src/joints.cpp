// Joints and joint groups: the joint base class, one small class per joint type, and the contact joint.
#include "binding.h"

#include <pybind11/stl.h>

namespace kynpy {

// A grouped joint's record belongs to its group until the group is emptied: releasing it on its own only
// makes it inert (detached, disabled) and forgets the Python object.
void Joint::release() {
  // A second release finds the record dead and returns, so the null id left by the first one never
  // reaches the library.
  if (!alive_) return;
  alive_ = false;
  // Cuts the link from the library joint back to this record. A grouped joint stays in its group's
  // memory after this call, and jointOf() must then give null for it rather than a dead record.
  dJointSetData(id, nullptr);
  // dJointDestroy() has no effect on a joint that belongs to a group, so the grouped branch takes
  // away the joint's influence instead: no bodies, and disabled. Its memory is returned by
  // dJointGroupEmpty() later.
  if (group) {
    dJointAttach(id, nullptr, nullptr);
    dJointDisable(id);
  } else {
    dJointDestroy(id);
  }
  // These are cleared last, because the branch above still needs id and group.
  id = nullptr;
  world = nullptr;
  group = nullptr;
}

// Goes from a library joint to its record through the user data set in adoptJoint(). The result is
// null for a null joint and for one whose record was released or emptied, so callers must test it.
Joint *jointOf(dJointID j) { return j ? static_cast<Joint *>(dJointGetData(j)) : nullptr; }

// Works in three passes: mark every record dead, let the library destroy the joints in one go,
// then drop the references. The group itself stays usable and can be filled again for the next
// step.
void JointGroup::empty() {
  check();
  std::vector<Handle *> hs;
  // hs holds plain pointers, while held owns Python references. Keeping held until the end means
  // that the records in hs are not freed while the two loops still write to them.
  std::vector<py::object> held = takeAll(hs);
  for (Handle *h : hs) {
    auto *j = static_cast<Joint *>(h);
    j->alive_ = false;
    // This has to happen before dJointGroupEmpty(), after which the joint ids point to freed
    // memory.
    dJointSetData(j->id, nullptr);
    j->id = nullptr;
    j->world = nullptr;
    j->group = nullptr;
  }
  // Also frees the joints that Joint::release() only detached and disabled, since to the library
  // they were still members of the group.
  dJointGroupEmpty(id);
  for (Handle *h : hs) {
    // For a grouped joint keeper2 is the reference to its world, set in adoptJoint(). It is given
    // up only after the library has destroyed the joints, so that the world cannot disappear while
    // they still exist in it.
    h->keeper = py::object();
    h->keeper2 = py::object();
  }
  // Comes last because dropping these references may delete the records themselves; hs must not be
  // read after this line.
  held.clear();
}

// Undoes everything the group is linked to: first its joints, then the worlds that listed it, then
// the library group. A repeated call returns at once, before empty() would run its check() on a
// dead group.
void JointGroup::release() {
  if (!alive_) return;
  empty();
  // Every world in this list has a plain pointer to the group. Removing it there keeps a world
  // that outlives the group from following a dangling pointer; the erase takes out duplicates too.
  for (World *w : worlds) {
    auto &g = w->groups;
    g.erase(std::remove(g.begin(), g.end(), this), g.end());
  }
  worlds.clear();
  // The joints are already gone here and no record refers to the group any more, so only the empty
  // container is left to destroy.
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
using UniversalJoint = TypedJoint<dJointTypeUniversal>;
using Hinge2Joint = TypedJoint<dJointTypeHinge2>;
using AMotorJoint = TypedJoint<dJointTypeAMotor>;
using LMotorJoint = TypedJoint<dJointTypeLMotor>;
using Plane2DJoint = TypedJoint<dJointTypePlane2D>;
using PRJoint = TypedJoint<dJointTypePR>;
using PUJoint = TypedJoint<dJointTypePU>;
using PistonJoint = TypedJoint<dJointTypePiston>;

// Adds a property for a library function that takes only the joint and returns one number. T is
// deduced from the class object, so the calls below need not spell out the joint type.
template <class T>
void readOnly(py::class_<T, Joint> &c, const char *name, dReal (*getter)(dJointID)) {
  // The function pointer is captured by value because the property is used long after this call
  // has returned.
  c.def_property_readonly(name, [getter](T &j) { return getter(j.get()); });
}

// The counterpart of readOnly() for library functions that write their result into a vector: a
// local buffer is filled first and then converted for Python.
template <class T>
void readOnlyVec(py::class_<T, Joint> &c, const char *name, void (*getter)(dJointID, dVector3)) {
  c.def_property_readonly(name, [getter](T &j) {
    dVector3 r;
    getter(j.get(), r);
    return vec3(r);
  });
}

// Puts a new record under its Python object: the group holds it when there is one, else the world.
template <class T>
T *adoptJoint(World &w, JointGroup *g, dJointID id) {
  // The record is created after the library joint, whose id is passed in. T decides the Python
  // class, while the fields filled below are the same for all joint types.
  auto *j = new T;
  j->id = id;
  j->world = &w;
  j->group = g;
  // While a constructor function runs, pybind11 has not yet tied the record to its Python object,
  // so the owner is only noted here as pending. The casts give both branches of the choice one
  // common type.
  j->pendingOwner = g ? static_cast<Owner *>(g) : static_cast<Owner *>(&w);
  if (g) {
    // The world must know the group so that JointGroup::release() can find and undo the link. As
    // the group is the owner, the joint also takes its own reference to the world, or nothing in
    // the record would keep the world alive. The reference policy makes pybind11 hand back the
    // existing World object without copying or owning it.
    w.noteGroup(g);
    j->keeper2 = py::cast(&w, py::return_value_policy::reference);
  }
  // From here on jointOf() can find the record; release() and empty() are the two places that cut
  // this link again.
  dJointSetData(id, j);
  return j;
}

// Both ids are fetched before create() runs, so an exception from either get() cannot leave a
// library joint behind without a record. A null group becomes a null group id, which gives a joint
// that dJointDestroy() can free by itself.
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
                                const char *setName, int groups) {
  // Joint is named as the base, so attach, destroy, alive, type, bodies and enabled are inherited
  // and are not repeated for each type.
  py::class_<T, Joint> c(m, name, doc, gcSupport());
  // The world is taken by reference, so None is refused, while the group is a pointer, for which
  // pybind11 turns None into null.
  c.def(py::init([create](World &w, JointGroup *g) { return makeJoint<T>(w, g, create); }), py::arg("world"),
        py::arg("group") = nullptr);
  c.def(
      "set_param",
      [set, setName](T &j, int p, dReal v) {
        // Only NaN is refused, because infinity is a normal value for these parameters: a lo_stop
        // of -dInfinity means that there is no lower stop.
        checkNotNaN(v, setName);
        set(j.get(), p, v);
      },
      py::arg("param"), py::arg("value"));
  c.def("get_param", [get](T &j, int p) { return get(j.get(), p); }, py::arg("param"));
  // The limit/motor parameters of each group as properties: lo_stop, ... for the first, lo_stop2, ... for the
  // second, lo_stop3, ... for the third.
  struct P {
    const char *name;
    int num;
  };
  // These are the parameters of the first group; the loop below derives the other groups from
  // them, so a new entry here appears on every class with at least one group.
  static const P params[] = {{"lo_stop", dParamLoStop},   {"hi_stop", dParamHiStop},
                             {"vel", dParamVel},          {"fmax", dParamFMax},
                             {"fudge_factor", dParamFudgeFactor}, {"bounce", dParamBounce},
                             {"cfm", dParamCFM},          {"stop_erp", dParamStopERP},
                             {"stop_cfm", dParamStopCFM}};
  // With groups = 0, as for the ball and fixed joints, no property is added and set_param() and
  // get_param() remain the only access. With groups = 3 the nine entries give 27 properties.
  for (int group = 0; group < groups; ++group) {
    for (const P &p : params) {
      // The library numbers the same parameter dParamGroup higher in each further group, whereas
      // the Python suffix starts at 2. For group = 1, lo_stop becomes dParamLoStop + dParamGroup,
      // which is dParamLoStop2, under the name lo_stop2.
      const int num = p.num + group * dParamGroup;
      const std::string pname = group ? std::string(p.name) + std::to_string(group + 1) : std::string(p.name);
      // pname may die at the end of the pass, since Python makes its own string of an attribute
      // name. num is captured by value, so each property keeps its own number.
      c.def_property(
          pname.c_str(), [get, num](T &j) { return get(j.get(), num); },
          [set, num, setName](T &j, dReal v) {
            checkNotNaN(v, setName);
            set(j.get(), num, v);
          });
    }
  }
  // Follows the definition of the constructor, as it does in the classes that are bound by hand
  // further down; keep that order when adding a joint type.
  adoptOnInit<T>(c);
  return c;
}

// Binds a point that is read and written as a whole. The setter accepts any Python object and
// leaves it to readVector() to turn it into three numbers; setName is there for the error text.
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
        // The value is read completely before the library is called, so an exception from a
        // malformed vector leaves the joint as it was.
        readVector(v, x, 3, setName);
        setter(j.get(), x[0], x[1], x[2]);
        // Has to come after the setter, because it is the setter that can leave a warning pending.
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
        // The test is for exactly zero: (0, 0, 0) is refused and the joint keeps its old axis,
        // while (0, 0, 0.001) passes, because the library normalizes the axis and only its
        // direction counts.
        if (x[0] == 0 && x[1] == 0 && x[2] == 0) fail("zero length axis in %s()", setName);
        setter(j.get(), x[0], x[1], x[2]);
        raisePendingWarning();
      });
}

// Returns the number it was given so that the check can stand inside an argument list. 0, 1 and 2
// pass; -1 and 3 fail with the name of the library function in the message.
int axisIndex(int anum, const char *function) {
  if (anum < 0 || anum > 2) fail("Bad argument(s) in %s()", function);
  return anum;
}

// The motors' axes: a number 0..2, a frame (0 world, 1 first body, 2 second body) and a direction.
template <class T>
void motorAxes(py::class_<T, Joint> &c, void (*setNum)(dJointID, int), int (*getNum)(dJointID),
               void (*setAxis)(dJointID, int, int, dReal, dReal, dReal), void (*getAxis)(dJointID, int, dVector3),
               const char *numName, const char *axisName) {
  c.def_property(
      "num_axes", [getNum](T &j) { return getNum(j.get()); },
      [setNum, numName](T &j, int n) {
        // This is a count and not an index, so 3 is allowed here although the highest axis number
        // is 2; 0 leaves the motor without axes.
        if (n < 0 || n > 3) fail("Bad argument(s) in %s()", numName);
        setNum(j.get(), n);
      });
  c.def(
      "set_axis",
      [setAxis, axisName](T &j, int anum, int rel, py::object axis) {
        dReal v[3];
        readVector(axis, v, 3, axisName);
        if (rel < 0 || rel > 2) fail("Bad argument(s) in %s()", axisName);
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) fail("zero length axis in %s()", axisName);
        // Arguments are evaluated before the call, so a bad anum fails in axisIndex() and never
        // reaches the library.
        setAxis(j.get(), axisIndex(anum, axisName), rel, v[0], v[1], v[2]);
        raisePendingWarning();
      },
      py::arg("anum"), py::arg("rel"), py::arg("axis"),
      "Axis anum (0..2) in the frame rel (0 world, 1 first body, 2 second body); the direction in world "
      "coordinates.");
  c.def(
      "axis",
      [getAxis, axisName](T &j, int anum) {
        dVector3 r;
        getAxis(j.get(), axisIndex(anum, axisName), r);
        return vec3(r);
      },
      py::arg("anum"));
}

// Turns one argument of attach() into a body or null. The caller must have checked the joint
// first, because a released joint has a null world and the comparison below would be meaningless.
Body *bodyArg(py::object o, Joint &j) {
  if (o.is_none()) return nullptr;
  // Testing the type first gives Python a readable TypeError in place of pybind11's general cast
  // error.
  if (!py::isinstance<Body>(o)) throw py::type_error("expected a kyn.Body or None");
  Body *b = o.cast<Body *>();
  b->check();
  // The library requires a joint and its bodies to share one world. Comparing the record pointers
  // is enough, since each body and joint record points at its world's record.
  if (b->world != j.world) fail("joint and bodies must be in same world in %s()", "dJointAttach");
  return b;
}

}  // namespace

// JointGroup and Joint are registered ahead of the joint types: pybind11 needs a base class to be
// known before a class derived from it is declared.
void bindJoints(py::module_ &m) {
  py::class_<JointGroup> group(m, "JointGroup", "A group of joints destroyed together (contacts of a step).",
                               gcSupport());
  group
      .def(py::init([]() {
        // The record passes into the ownership of the Python object. The argument of
        // dJointGroupCreate() is a size hint that the library no longer uses, so 0 is the value to
        // pass.
        auto *g = new JointGroup;
        g->id = dJointGroupCreate(0);
        return g;
      }))
      .def("empty", &JointGroup::empty, "Destroy every joint of the group.")
      .def("destroy", &JointGroup::release)
      .def_property_readonly("alive", &JointGroup::alive)
      .def("__len__", [](JointGroup &g) {
        // Counts the records that the group owns, not the joints held in the library's group.
        g.check();
        return g.members.size();
      });

  py::class_<Joint>(m, "Joint", "Base of the joint classes.", gcSupport())
      .def("attach",
           [](Joint &j, py::object b1, py::object b2) {
             // Comes before bodyArg(), which compares each body's world with the world of this
             // joint.
             j.check();
             // Both arguments are resolved before the library is called, so a bad second body
             // leaves the previous attachment in place.
             Body *p1 = bodyArg(b1, j), *p2 = bodyArg(b2, j);
             dJointAttach(j.id, p1 ? p1->id : nullptr, p2 ? p2->id : nullptr);
           },
           py::arg("body1"), py::arg("body2") = py::none(),
           "Attach to two bodies; None stands for the fixed world.")
      .def("destroy",
           [](Joint &j) {
             // Makes destroy() harmless on a joint that was already destroyed or whose group was
             // emptied.
             if (!j.alive()) return;
             // The owner may be a group or a world. The library joint is released first, and only
             // then does the owner let go of the record.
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
                                 // The tuple always has two places, with None where no body is
                                 // attached. The reference policy keeps Python from taking
                                 // ownership of a body that it did not create here.
                                 out.append(b ? py::cast(b, py::return_value_policy::reference) : py::none());
                               }
                               return py::tuple(out);
                             })
      .def_property(
          "enabled", [](Joint &j) { return dJointIsEnabled(j.get()) != 0; },
          [](Joint &j, bool on) { on ? dJointEnable(j.get()) : dJointDisable(j.get()); });

  auto ball = jointClass<BallJoint>(m, "BallJoint", "Ball and socket: keeps one anchor point of each side together.",
                                    dJointCreateBall, dJointSetBallParam, dJointGetBallParam, "dJointSetBallParam",
                                    0);
  vecProperty(ball, "anchor", dJointGetBallAnchor, dJointSetBallAnchor, "dJointSetBallAnchor");
  // The same anchor as seen from the second body. It matches anchor while the joint is satisfied
  // exactly, so the distance between the two shows the joint error.
  ball.def_property_readonly("anchor2", [](BallJoint &j) {
    dVector3 r;
    dJointGetBallAnchor2(j.get(), r);
    return vec3(r);
  });

  auto hinge = jointClass<HingeJoint>(m, "HingeJoint", "Rotation about one axis through an anchor.",
                                      dJointCreateHinge, dJointSetHingeParam, dJointGetHingeParam,
                                      "dJointSetHingeParam", 1);
  // The library converts the anchor and axis from world coordinates to the frames of the attached
  // bodies at the moment they are set, so attach() has to be called first.
  vecProperty(hinge, "anchor", dJointGetHingeAnchor, dJointSetHingeAnchor, "dJointSetHingeAnchor");
  axisProperty(hinge, "axis", dJointGetHingeAxis, dJointSetHingeAxis, "dJointSetHingeAxis");
  // The angle is measured from the pose that the bodies had when the anchor or axis was last set;
  // setting either of them again makes the current pose the new zero.
  hinge.def_property_readonly("angle", [](HingeJoint &j) { return dJointGetHingeAngle(j.get()); })
      .def_property_readonly("angle_rate", [](HingeJoint &j) { return dJointGetHingeAngleRate(j.get()); })
      .def("add_torque", [](HingeJoint &j, dReal t) {
        // Unlike the limit parameters, a torque must also not be infinite, as it would spread to
        // the velocities of the bodies in the next step.
        checkFinite(t, "dJointAddHingeTorque");
        dJointAddHingeTorque(j.get(), t);
      });

  auto slider = jointClass<SliderJoint>(m, "SliderJoint", "Translation along one axis.", dJointCreateSlider,
                                        dJointSetSliderParam, dJointGetSliderParam, "dJointSetSliderParam", 1);
  // Setting the axis also makes the current placement of the bodies position 0, from which the
  // position property and the stops are measured.
  axisProperty(slider, "axis", dJointGetSliderAxis, dJointSetSliderAxis, "dJointSetSliderAxis");
  slider.def_property_readonly("position", [](SliderJoint &j) { return dJointGetSliderPosition(j.get()); })
      .def_property_readonly("position_rate", [](SliderJoint &j) { return dJointGetSliderPositionRate(j.get()); })
      .def("add_force", [](SliderJoint &j, dReal f) {
        checkFinite(f, "dJointAddSliderForce");
        dJointAddSliderForce(j.get(), f);
      });

  auto fixed = jointClass<FixedJoint>(m, "FixedJoint", "Locks the relative pose recorded by set_fixed().",
                                      dJointCreateFixed, dJointSetFixedParam, dJointGetFixedParam,
                                      "dJointSetFixedParam", 0);
  // Records the relative pose of the bodies at the time of the call, so it belongs after attach(),
  // and has to be called again if the bodies are moved on purpose.
  fixed.def("set_fixed", [](FixedJoint &j) { dJointSetFixed(j.get()); });

  // Two parameter groups, one for each axis: lo_stop limits angle1 and lo_stop2 limits angle2.
  auto universal = jointClass<UniversalJoint>(
      m, "UniversalJoint", "A ball joint whose axis 1 (first body) stays perpendicular to axis 2 (second body).",
      dJointCreateUniversal, dJointSetUniversalParam, dJointGetUniversalParam, "dJointSetUniversalParam", 2);
  vecProperty(universal, "anchor", dJointGetUniversalAnchor, dJointSetUniversalAnchor, "dJointSetUniversalAnchor");
  axisProperty(universal, "axis1", dJointGetUniversalAxis1, dJointSetUniversalAxis1, "dJointSetUniversalAxis1");
  axisProperty(universal, "axis2", dJointGetUniversalAxis2, dJointSetUniversalAxis2, "dJointSetUniversalAxis2");
  universal
      .def_property_readonly("anchor2",
                             [](UniversalJoint &j) {
                               dVector3 r;
                               dJointGetUniversalAnchor2(j.get(), r);
                               return vec3(r);
                             })
      .def_property_readonly("angle1", [](UniversalJoint &j) { return dJointGetUniversalAngle1(j.get()); })
      .def_property_readonly("angle2", [](UniversalJoint &j) { return dJointGetUniversalAngle2(j.get()); })
      .def_property_readonly("angle1_rate", [](UniversalJoint &j) { return dJointGetUniversalAngle1Rate(j.get()); })
      .def_property_readonly("angle2_rate", [](UniversalJoint &j) { return dJointGetUniversalAngle2Rate(j.get()); })
      .def("add_torques", [](UniversalJoint &j, dReal t1, dReal t2) {
        // Both values are checked before the single library call, so either both torques are
        // applied or neither.
        checkFinite(t1, "dJointAddUniversalTorques");
        checkFinite(t2, "dJointAddUniversalTorques");
        dJointAddUniversalTorques(j.get(), t1, t2);
      });

  auto hinge2 = jointClass<Hinge2Joint>(
      m, "Hinge2Joint", "A wheel suspension: axis 1 (steering) in the chassis, axis 2 (spin) in the wheel.",
      dJointCreateHinge2, dJointSetHinge2Param, dJointGetHinge2Param, "dJointSetHinge2Param", 2);
  vecProperty(hinge2, "anchor", dJointGetHinge2Anchor, dJointSetHinge2Anchor, "dJointSetHinge2Anchor");
  axisProperty(hinge2, "axis1", dJointGetHinge2Axis1, dJointSetHinge2Axis1, "dJointSetHinge2Axis1");
  axisProperty(hinge2, "axis2", dJointGetHinge2Axis2, dJointSetHinge2Axis2, "dJointSetHinge2Axis2");
  hinge2
      .def_property_readonly("anchor2",
                             [](Hinge2Joint &j) {
                               dVector3 r;
                               dJointGetHinge2Anchor2(j.get(), r);
                               return vec3(r);
                             })
      .def_property_readonly("angle1", [](Hinge2Joint &j) { return dJointGetHinge2Angle1(j.get()); })
      .def_property_readonly("angle1_rate", [](Hinge2Joint &j) { return dJointGetHinge2Angle1Rate(j.get()); })
      .def_property_readonly("angle2_rate", [](Hinge2Joint &j) { return dJointGetHinge2Angle2Rate(j.get()); })
      .def_property(
          "suspension_erp", [](Hinge2Joint &j) { return dJointGetHinge2Param(j.get(), dParamSuspensionERP); },
          [](Hinge2Joint &j, dReal v) {
            // The suspension parameters exist only for this joint and are therefore missing from
            // the shared table in jointClass(). They tune the softness of the constraint, where
            // infinity has no use, hence the stricter check.
            checkFinite(v, "dJointSetHinge2Param");
            dJointSetHinge2Param(j.get(), dParamSuspensionERP, v);
          })
      .def_property(
          "suspension_cfm", [](Hinge2Joint &j) { return dJointGetHinge2Param(j.get(), dParamSuspensionCFM); },
          [](Hinge2Joint &j, dReal v) {
            checkFinite(v, "dJointSetHinge2Param");
            dJointSetHinge2Param(j.get(), dParamSuspensionCFM, v);
          })
      .def("add_torques", [](Hinge2Joint &j, dReal t1, dReal t2) {
        checkFinite(t1, "dJointAddHinge2Torques");
        checkFinite(t2, "dJointAddHinge2Torques");
        dJointAddHinge2Torques(j.get(), t1, t2);
      });

  // Three groups, matching axes 0 to 2. The suffix is one higher than the axis number, so axis 1
  // is driven by vel2 and fmax2.
  auto amotor = jointClass<AMotorJoint>(m, "AMotorJoint", "Up to three angular limit/motor axes.", dJointCreateAMotor,
                                        dJointSetAMotorParam, dJointGetAMotorParam, "dJointSetAMotorParam", 3);
  motorAxes(amotor, dJointSetAMotorNumAxes, dJointGetAMotorNumAxes, dJointSetAMotorAxis, dJointGetAMotorAxis,
            "dJointSetAMotorNumAxes", "dJointSetAMotorAxis");
  amotor
      .def_property(
          "mode", [](AMotorJoint &j) { return dJointGetAMotorMode(j.get()); },
          [](AMotorJoint &j, int mode) {
            // In user mode the caller chooses the axes and supplies the angles; in Euler mode the
            // library works out the angles itself.
            if (mode != dAMotorUser && mode != dAMotorEuler) fail("Bad argument(s) in %s()", "dJointSetAMotorMode");
            dJointSetAMotorMode(j.get(), mode);
          })
      .def("axis_rel", [](AMotorJoint &j, int anum) {
        return dJointGetAMotorAxisRel(j.get(), axisIndex(anum, "dJointGetAMotorAxisRel"));
      })
      .def("set_angle",
           [](AMotorJoint &j, int anum, dReal angle) {
             // Needed in user mode, where the library cannot know the angle: stops on an axis act
             // on the value given here, so it has to be updated as the bodies turn.
             checkFinite(angle, "dJointSetAMotorAngle");
             dJointSetAMotorAngle(j.get(), axisIndex(anum, "dJointSetAMotorAngle"), angle);
           })
      .def("angle",
           [](AMotorJoint &j, int anum) { return dJointGetAMotorAngle(j.get(), axisIndex(anum, "dJointGetAMotorAngle")); })
      .def("add_torques", [](AMotorJoint &j, dReal t1, dReal t2, dReal t3) {
        for (dReal t : {t1, t2, t3}) checkFinite(t, "dJointAddAMotorTorques");
        dJointAddAMotorTorques(j.get(), t1, t2, t3);
      });

  auto lmotor = jointClass<LMotorJoint>(m, "LMotorJoint", "Up to three linear motor axes.", dJointCreateLMotor,
                                        dJointSetLMotorParam, dJointGetLMotorParam, "dJointSetLMotorParam", 3);
  motorAxes(lmotor, dJointSetLMotorNumAxes, dJointGetLMotorNumAxes, dJointSetLMotorAxis, dJointGetLMotorAxis,
            "dJointSetLMotorNumAxes", "dJointSetLMotorAxis");

  // Bound by hand because the library has three separate parameter setters for this joint, one for
  // each direction of movement, where jointClass() expects one setter and one getter.
  py::class_<Plane2DJoint, Joint> plane2d(m, "Plane2DJoint",
                                          "Keeps a body in the plane z = 0, turning about z only, with motors.",
                                          gcSupport());
  plane2d.def(py::init([](World &w, JointGroup *g) { return makeJoint<Plane2DJoint>(w, g, dJointCreatePlane2D); }),
              py::arg("world"), py::arg("group") = nullptr);
  // The three functions have the same signature, which is what lets one list and one loop bind
  // them all.
  for (auto p : {std::make_pair("set_x_param", dJointSetPlane2DXParam), std::make_pair("set_y_param", dJointSetPlane2DYParam),
                 std::make_pair("set_angle_param", dJointSetPlane2DAngleParam)}) {
    // Copies the pointer out of the loop variable, so that the lambda captures a value that
    // outlives this pass.
    auto set = p.second;
    plane2d.def(
        p.first,
        [set](Plane2DJoint &j, int param, dReal v) {
          checkNotNaN(v, "dJointSetPlane2DXParam");
          set(j.get(), param, v);
        },
        py::arg("param"), py::arg("value"));
  }
  adoptOnInit<Plane2DJoint>(plane2d);

  // The first parameter group belongs to the sliding and the second to the turning: lo_stop limits
  // position and lo_stop2 limits angle.
  auto pr = jointClass<PRJoint>(m, "PRJoint",
                                "Prismatic-rotoide: the first body slides along axis 1, the second turns about "
                                "axis 2 through the anchor.",
                                dJointCreatePR, dJointSetPRParam, dJointGetPRParam, "dJointSetPRParam", 2);
  vecProperty(pr, "anchor", dJointGetPRAnchor, dJointSetPRAnchor, "dJointSetPRAnchor");
  axisProperty(pr, "axis1", dJointGetPRAxis1, dJointSetPRAxis1, "dJointSetPRAxis1");
  axisProperty(pr, "axis2", dJointGetPRAxis2, dJointSetPRAxis2, "dJointSetPRAxis2");
  readOnly(pr, "position", dJointGetPRPosition);
  readOnly(pr, "position_rate", dJointGetPRPositionRate);
  readOnly(pr, "angle", dJointGetPRAngle);
  readOnly(pr, "angle_rate", dJointGetPRAngleRate);
  pr.def("add_torque", [](PRJoint &j, dReal t) {
    checkFinite(t, "dJointAddPRTorque");
    dJointAddPRTorque(j.get(), t);
  });

  // The first two parameter groups belong to the turning axes and the third to the sliding one, so
  // lo_stop3 and hi_stop3 limit position.
  auto pu = jointClass<PUJoint>(m, "PUJoint",
                                "Prismatic-universal: a universal joint (axes 1, 2) whose anchor slides along "
                                "axis P (axis3) of the first body.",
                                dJointCreatePU, dJointSetPUParam, dJointGetPUParam, "dJointSetPUParam", 3);
  vecProperty(pu, "anchor", dJointGetPUAnchor, dJointSetPUAnchor, "dJointSetPUAnchor");
  axisProperty(pu, "axis1", dJointGetPUAxis1, dJointSetPUAxis1, "dJointSetPUAxis1");
  axisProperty(pu, "axis2", dJointGetPUAxis2, dJointSetPUAxis2, "dJointSetPUAxis2");
  axisProperty(pu, "axis3", dJointGetPUAxis3, dJointSetPUAxis3, "dJointSetPUAxis3");
  readOnly(pu, "angle1", dJointGetPUAngle1);
  readOnly(pu, "angle2", dJointGetPUAngle2);
  readOnly(pu, "angle1_rate", dJointGetPUAngle1Rate);
  readOnly(pu, "angle2_rate", dJointGetPUAngle2Rate);
  readOnly(pu, "position", dJointGetPUPosition);
  readOnly(pu, "position_rate", dJointGetPUPositionRate);

  // The plain parameter names act on the sliding and those with suffix 2 on the turning, although
  // both share a single axis.
  auto piston = jointClass<PistonJoint>(m, "PistonJoint",
                                        "Cylindrical: the first body slides along and turns about one axis.",
                                        dJointCreatePiston, dJointSetPistonParam, dJointGetPistonParam,
                                        "dJointSetPistonParam", 2);
  vecProperty(piston, "anchor", dJointGetPistonAnchor, dJointSetPistonAnchor, "dJointSetPistonAnchor");
  axisProperty(piston, "axis", dJointGetPistonAxis, dJointSetPistonAxis, "dJointSetPistonAxis");
  readOnlyVec(piston, "anchor2", dJointGetPistonAnchor2);
  readOnly(piston, "angle", dJointGetPistonAngle);
  readOnly(piston, "angle_rate", dJointGetPistonAngleRate);
  readOnly(piston, "position_rate", dJointGetPistonPositionRate);
  // Without a body the library only reports and reads 0: an unattached piston raises instead.
  piston.def_property_readonly("position", [](PistonJoint &j) {
    dJointID id = j.get();
    // One body is enough, in either place, since the other side is then the fixed world.
    if (!dJointGetBody(id, 0) && !dJointGetBody(id, 1)) fail("Bad argument(s) in %s()", "dJointGetPistonPosition");
    return dJointGetPistonPosition(id);
  });
  piston.def("add_force", [](PistonJoint &j, dReal f) {
    checkFinite(f, "dJointAddPistonForce");
    dJointAddPistonForce(j.get(), f);
  });

  // Has no limits or motors to set, so it gets only a constructor and what it inherits from Joint.
  py::class_<NullJoint, Joint> null(m, "NullJoint", "A joint without constraint rows.", gcSupport());
  null.def(py::init([](World &w, JointGroup *g) { return makeJoint<NullJoint>(w, g, dJointCreateNull); }),
           py::arg("world"), py::arg("group") = nullptr);
  adoptOnInit<NullJoint>(null);

  // ---- Contacts -----------------------------------------------------------------------------------------------
  py::class_<dSurfaceParameters>(m, "Surface", "The surface of a contact: friction, bounce, softness, motion, slip.")
      .def(py::init([](int mode, dReal mu, dReal mu2, dReal bounce, dReal bounce_vel, dReal soft_erp,
                       dReal soft_cfm, dReal motion1, dReal motion2, dReal motionN, dReal slip1, dReal slip2) {
             // Infinity has to pass here, because the default for mu is dInfinity, which stands
             // for a contact that never slips.
             for (double v : {mu, mu2, bounce, bounce_vel, soft_erp, soft_cfm, motion1, motion2, motionN, slip1, slip2})
               checkNotNaN(v, "dJointCreateContact");
             // The values are matched to the fields by position, so their order must follow the
             // declaration of dSurfaceParameters. Most of them count only when their bit is set in
             // mode: bounce = 0.5 has no effect without ContactBounce.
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
                // Starts with everything zero, so fdir1 is a zero vector when the caller gives
                // none.
                dContact c{};
                // The surface is copied, and the library copies the whole contact in turn:
                // changing the Surface object afterwards does not alter joints already made, and
                // one object can serve many contacts.
                c.surface = surface;
                c.geom = point.c;
                // The geoms may have gone since the collision: the record keeps only live ones.
                Geom *g1 = point.g1.is_none() ? nullptr : point.g1.cast<Geom *>();
                Geom *g2 = point.g2.is_none() ? nullptr : point.g2.cast<Geom *>();
                c.geom.g1 = g1 && g1->alive() ? g1->id : nullptr;
                c.geom.g2 = g2 && g2->alive() ? g2->id : nullptr;
                // The direction is used by the library only when mode contains ContactFDir1;
                // otherwise it chooses a friction direction itself.
                if (!fdir1.is_none()) readVector(fdir1, c.fdir1, 3, "dJointCreateContact");
                // Follows the same order as makeJoint(), which cannot be used here because
                // dJointCreateContact() takes the contact as a further argument.
                dWorldID wid = w.get();
                dJointGroupID gid = g ? g->get() : nullptr;
                // The new joint is not attached to anything yet, not even to the bodies of the
                // geoms; it starts to act once attach() has been called.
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
  m.attr("JointTypeUniversal") = (int)dJointTypeUniversal;
  m.attr("JointTypeHinge2") = (int)dJointTypeHinge2;
  m.attr("JointTypeAMotor") = (int)dJointTypeAMotor;
  m.attr("JointTypeLMotor") = (int)dJointTypeLMotor;
  m.attr("JointTypePlane2D") = (int)dJointTypePlane2D;
  m.attr("JointTypePR") = (int)dJointTypePR;
  m.attr("JointTypePU") = (int)dJointTypePU;
  m.attr("JointTypePiston") = (int)dJointTypePiston;
  m.attr("AMotorUser") = (int)dAMotorUser;
  m.attr("AMotorEuler") = (int)dAMotorEuler;
  // Storing the constants as int converts the library's enum values, for which no Python type is
  // registered. With set_param(), ParamLoStop + ParamGroup addresses the same value as the
  // property lo_stop2.
  const std::pair<const char *, int> params[] = {
      {"ParamLoStop", dParamLoStop}, {"ParamHiStop", dParamHiStop},   {"ParamVel", dParamVel},
      {"ParamFMax", dParamFMax},     {"ParamFudgeFactor", dParamFudgeFactor}, {"ParamBounce", dParamBounce},
      {"ParamCFM", dParamCFM},       {"ParamStopERP", dParamStopERP}, {"ParamStopCFM", dParamStopCFM},
      {"ParamSuspensionERP", dParamSuspensionERP}, {"ParamSuspensionCFM", dParamSuspensionCFM},
      {"ParamERP", dParamERP},       {"ParamGroup", dParamGroup}, {"ParamGroup1", dParamGroup1},
      {"ParamGroup2", dParamGroup2}, {"ParamGroup3", dParamGroup3}};
  for (const auto &p : params) m.attr(p.first) = p.second;
  // These are bits to be combined with | into the mode of a Surface, for example ContactBounce |
  // ContactSoftCFM. ContactApprox1 includes the bits of both ContactApprox1_1 and
  // ContactApprox1_2.
  const std::pair<const char *, int> modes[] = {
      {"ContactMu2", dContactMu2},         {"ContactFDir1", dContactFDir1},     {"ContactBounce", dContactBounce},
      {"ContactSoftERP", dContactSoftERP}, {"ContactSoftCFM", dContactSoftCFM}, {"ContactMotion1", dContactMotion1},
      {"ContactMotion2", dContactMotion2}, {"ContactMotionN", dContactMotionN}, {"ContactSlip1", dContactSlip1},
      {"ContactSlip2", dContactSlip2},     {"ContactApprox1_1", dContactApprox1_1},
      {"ContactApprox1_2", dContactApprox1_2}, {"ContactApprox1", dContactApprox1}};
  for (const auto &p : modes) m.attr(p.first) = p.second;
}

}  // namespace kynpy
