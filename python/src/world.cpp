// World, Body and Mass: the dynamics objects, their parameters, poses and velocities, and stepping.
#include "binding.h"

#include <algorithm>

namespace kynpy {

// Releases run in the order the library needs: the joint groups holding joints of a world are emptied before
// the world's bodies and joints go, and those before the world itself.
void World::release() {
  // Makes release() repeatable: Python's destroy() and the collector's tp_clear can both reach it,
  // and the second arrival finds alive_ false and leaves. alive_ stays true until the C record has
  // been handed over below.
  if (!alive_) return;
  std::vector<JointGroup *> gs;
  // Swapping moves the list into a local and leaves the member empty, so the loop walks a list
  // that nothing reached through g->empty() can change.
  gs.swap(groups);
  for (JointGroup *g : gs) {
    // noteGroup() links world and group in both directions with bare pointers. The group may
    // outlive this world, so its pointer back has to go here or it would dangle.
    auto &w = g->worlds;
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
    // A group that was destroyed earlier has no joints left to empty, but its link to this world
    // is still removed above.
    if (g->alive()) g->empty();
  }
  // hs receives bare pointers to the members while held keeps Python references to them. held must
  // therefore stay filled until the last loop over hs has finished.
  std::vector<Handle *> hs;
  std::vector<py::object> held = takeAll(hs);
  // Members let go while the world's record still exists: Body::release(), for one, writes to its
  // dBodyID, which would be gone once dWorldDestroy had run.
  for (Handle *h : hs) h->release();
  // The id is copied into the closure as w, so clearing the member on the next line does not
  // affect the destruction, whenever it runs.
  destroyLater([w = id] { dWorldDestroy(w); });
  id = nullptr;
  alive_ = false;
  // The members' references to this world go last: they may end it.
  for (Handle *h : hs) {
    // From here on the function touches locals and not the world's own fields, because dropping
    // one of these references can delete the world object itself.
    h->keeper = py::object();
    h->keeper2 = py::object();
  }
  // Members that nobody else references end here. Clearing held before the loop above would leave
  // hs pointing at deleted objects.
  held.clear();
}

// Records that a joint group holds joints of this world, so that release() can empty the group
// before the bodies go.
void World::noteGroup(JointGroup *g) {
  // A group is listed once however many joints it makes here. Both lists are changed together, in
  // this function and in release(), so searching one side is enough.
  if (std::find(groups.begin(), groups.end(), g) != groups.end()) return;
  groups.push_back(g);
  g->worlds.push_back(this);
}

void Body::release() {
  // Reached from Python's destroy() and from World::release(); a body destroyed by hand before its
  // world is passed over here.
  if (!alive_) return;
  alive_ = false;
  // Cuts the way back from the C record to this object while id is still valid. Until the record
  // is really destroyed, bodyOf() then answers null instead of a pointer to a dead wrapper.
  dBodySetData(id, nullptr);
  destroyLater([b = id] { dBodyDestroy(b); });
  id = nullptr;
  // The world is held as a bare pointer, so a released body must not keep it. The Python property
  // calls check() before it reads this field.
  world = nullptr;
}

// Relies on the user data holding exactly the Body* that the constructor binding stored, since a
// cast from void* checks nothing. The result is null for a null id and for a body whose wrapper
// has been released.
Body *bodyOf(dBodyID b) { return b ? static_cast<Body *>(dBodyGetData(b)) : nullptr; }

namespace {

// Used where the caller goes on to read w.id directly and so does not pass through get().
World *worldArg(World &w) {
  w.check();
  return &w;
}

py::object bodyObject(dBodyID b) {
  Body *p = bodyOf(b);
  if (!p) return py::none();
  return py::cast(p, py::return_value_policy::reference);
}

// Refuses a mass before it reaches the body. Non-finite numbers are tested first, then dMassCheck
// judges whether the values fit together.
void checkMass(const dMass &m, const char *function) {
  // dMassCheck reports the first failure as a warning; as a refusal it is raised instead.
  if (!std::isfinite(m.mass)) fail("Bad argument(s) in %s()", function);
  for (int i = 0; i < 3; ++i) checkFinite(m.c[i], function);
  // The tensor is stored as three rows of four, so twelve entries are tested, including the
  // padding at indices 3, 7 and 11 that mat3() leaves out.
  for (int i = 0; i < 12; ++i) checkFinite(m.I[i], function);
  if (!dMassCheck(&m)) {
    // If a warning filter made the report an exception, that exception is thrown here and fail()
    // is not reached. Skipping this call would leave it pending, to surface from some later,
    // unrelated call. Under ordinary filters the warning is just issued and fail() raises
    // kyn.Error.
    raisePendingWarning();
    fail("inconsistent mass (see the warning) in %s()", function);
  }
}

// Holds the dMass by value, so a Python Mass is independent of any body or world and needs no
// release.
struct MassValue : PythonHeap {
  dMass m;
  // Zeroing at once means the getters and __repr__ of a new Mass never read indeterminate numbers.
  MassValue() { dMassSetZero(&m); }
};

// Returns its argument so that it can sit inside a library call. Arguments are evaluated before
// the call, so a direction of 0 or 4 throws while the mass is still untouched.
int direction(int d, const char *function) {
  if (d < 1 || d > 3) fail("bad direction number in %s()", function);
  return d;
}

}  // namespace

// The bindings follow one pattern: convert and check the Python values, call the library, then
// call raisePendingWarning() where the call may warn. Names such as "dMassSetBox" go into the
// error text, so a refusal names the C function and not the Python method. Mass and World are
// registered before Body, whose signatures mention them; pybind11 writes signatures while defining
// methods and would otherwise show C++ type names.
void bindWorld(py::module_ &m) {
  // ---- Mass -------------------------------------------------------------------------------------------------
  py::class_<MassValue>(m, "Mass", "Mass, centre of mass and inertia tensor of a rigid body.")
      .def(py::init<>())
      .def_property_readonly("mass", [](const MassValue &v) { return v.m.mass; })
      .def_property_readonly("c", [](const MassValue &v) { return vec3(v.m.c); })
      .def_property_readonly("I", [](const MassValue &v) { return mat3(v.m.I); })
      .def("check", [](const MassValue &v) { return dMassCheck(&v.m) != 0; })
      .def("set_zero", [](MassValue &v) { dMassSetZero(&v.m); })
      .def(
          "set_parameters",
          [](MassValue &v, dReal mass, dReal cx, dReal cy, dReal cz, dReal i11, dReal i22, dReal i33, dReal i12,
             dReal i13, dReal i23) {
            // The ten numbers are tested before the library is called, so a single NaN or infinity
            // leaves the previous mass as it was.
            for (double x : {mass, cx, cy, cz, i11, i22, i33, i12, i13, i23}) checkFinite(x, "dMassSetParameters");
            dMassSetParameters(&v.m, mass, cx, cy, cz, i11, i22, i33, i12, i13, i23);
            // Comes after the library call because the message handler may not throw through it.
            // When this raises, dMassSetParameters has already run.
            raisePendingWarning();
          },
          py::arg("mass"), py::arg("cx"), py::arg("cy"), py::arg("cz"), py::arg("I11"), py::arg("I22"),
          py::arg("I33"), py::arg("I12"), py::arg("I13"), py::arg("I23"))
      .def(
          "set_sphere",
          [](MassValue &v, dReal density, dReal r) {
            checkNonNegative(density, "dMassSetSphere");
            checkNonNegative(r, "dMassSetSphere");
            dMassSetSphere(&v.m, density, r);
            raisePendingWarning();
          },
          py::arg("density"), py::arg("radius"))
      .def(
          "set_sphere_total",
          [](MassValue &v, dReal total, dReal r) {
            checkNonNegative(total, "dMassSetSphereTotal");
            checkNonNegative(r, "dMassSetSphereTotal");
            dMassSetSphereTotal(&v.m, total, r);
            raisePendingWarning();
          },
          py::arg("total_mass"), py::arg("radius"))
      .def(
          "set_box",
          [](MassValue &v, dReal density, dReal lx, dReal ly, dReal lz) {
            // One loop covers the density and the three side lengths; a refusal on any of them
            // comes before v.m is written.
            for (double x : {density, lx, ly, lz}) checkNonNegative(x, "dMassSetBox");
            dMassSetBox(&v.m, density, lx, ly, lz);
            raisePendingWarning();
          },
          py::arg("density"), py::arg("lx"), py::arg("ly"), py::arg("lz"))
      .def(
          "set_box_total",
          [](MassValue &v, dReal total, dReal lx, dReal ly, dReal lz) {
            for (double x : {total, lx, ly, lz}) checkNonNegative(x, "dMassSetBoxTotal");
            dMassSetBoxTotal(&v.m, total, lx, ly, lz);
            raisePendingWarning();
          },
          py::arg("total_mass"), py::arg("lx"), py::arg("ly"), py::arg("lz"))
      .def(
          "set_capsule",
          [](MassValue &v, dReal density, int dir, dReal r, dReal len) {
            for (double x : {density, r, len}) checkNonNegative(x, "dMassSetCapsule");
            // With a direction of 4 the text becomes "bad direction number in dMassSetCapsule()",
            // and neither the library call nor the line after it runs.
            dMassSetCapsule(&v.m, density, direction(dir, "dMassSetCapsule"), r, len);
            raisePendingWarning();
          },
          py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"))
      .def(
          "set_capsule_total",
          [](MassValue &v, dReal total, int dir, dReal r, dReal len) {
            for (double x : {total, r, len}) checkNonNegative(x, "dMassSetCapsuleTotal");
            // The same order holds for the variant taking a total mass: sizes first, then the
            // direction, then the write to v.m.
            dMassSetCapsuleTotal(&v.m, total, direction(dir, "dMassSetCapsuleTotal"), r, len);
            raisePendingWarning();
          },
          py::arg("total_mass"), py::arg("direction"), py::arg("radius"), py::arg("length"))
      .def(
          "set_cylinder",
          [](MassValue &v, dReal density, int dir, dReal r, dReal len) {
            for (double x : {density, r, len}) checkNonNegative(x, "dMassSetCylinder");
            dMassSetCylinder(&v.m, density, direction(dir, "dMassSetCylinder"), r, len);
            raisePendingWarning();
          },
          py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"))
      .def(
          "set_cylinder_total",
          [](MassValue &v, dReal total, int dir, dReal r, dReal len) {
            for (double x : {total, r, len}) checkNonNegative(x, "dMassSetCylinderTotal");
            dMassSetCylinderTotal(&v.m, total, direction(dir, "dMassSetCylinderTotal"), r, len);
            raisePendingWarning();
          },
          py::arg("total_mass"), py::arg("direction"), py::arg("radius"), py::arg("length"))
      .def(
          "adjust",
          [](MassValue &v, dReal total) {
            // Written as !(total > 0) so that NaN, for which every ordering comparison is false,
            // is refused along with zero and negative totals. Infinity passes that test and needs
            // its own.
            if (!(total > 0) || std::isinf(total)) fail("Bad argument(s) in %s()", "dMassAdjust");
            dMassAdjust(&v.m, total);
            raisePendingWarning();
          },
          py::arg("total_mass"))
      .def("translate",
           [](MassValue &v, dReal x, dReal y, dReal z) {
             for (double c : {x, y, z}) checkFinite(c, "dMassTranslate");
             dMassTranslate(&v.m, x, y, z);
             raisePendingWarning();
           })
      .def("rotate",
           [](MassValue &v, py::object R) {
             dMatrix3 r;
             // Accepts nine numbers in a row or three rows of three. Either way r ends up with
             // four entries per row and zero padding.
             readMatrix3(R, r, "dMassRotate");
             dMassRotate(&v.m, r);
             raisePendingWarning();
           })
      .def("add", [](MassValue &a, const MassValue &b) { dMassAdd(&a.m, &b.m); })
      .def("__repr__", [](const MassValue &v) {
        // A %g takes at most 13 characters, as in -1.79769e+308. Four of them and 25 characters of
        // fixed text make 77, well within the buffer.
        char t[160];
        std::snprintf(t, sizeof t, "kyn.Mass(mass=%g, c=(%g, %g, %g))", v.m.mass, v.m.c[0], v.m.c[1], v.m.c[2]);
        return std::string(t);
      });

  // ---- World ------------------------------------------------------------------------------------------------
  py::class_<World>(m, "World", "A world: owns its bodies and the joints made without a group.", gcSupport())
      .def(py::init([]() {
        // The bare pointer is handed to pybind11, which puts it in the class's holder and so ties
        // its life to the Python object.
        auto *w = new World;
        w->id = dWorldCreate();
        return w;
      }))
      .def("destroy", [](World &w) { w.release(); }, "Destroy the world, its bodies and its joints now.")
      .def_property_readonly("alive", &World::alive)
      .def_property(
          "gravity",
          [](World &w) {
            dVector3 g;
            dWorldGetGravity(w.get(), g);
            return vec3(g);
          },
          [](World &w, py::object g) {
            dReal v[3];
            // All three components are read into v before the library is called, so a bad third
            // one leaves the gravity unchanged. w.get() comes afterwards because reading can run
            // Python code, such as __float__, that might destroy the world.
            readVector(g, v, 3, "dWorldSetGravity");
            dWorldSetGravity(w.get(), v[0], v[1], v[2]);
          })
      .def_property(
          "erp", [](World &w) { return dWorldGetERP(w.get()); },
          [](World &w, dReal v) {
            checkFinite(v, "dWorldSetERP");
            dWorldSetERP(w.get(), v);
          })
      .def_property(
          "cfm", [](World &w) { return dWorldGetCFM(w.get()); },
          [](World &w, dReal v) {
            checkFinite(v, "dWorldSetCFM");
            dWorldSetCFM(w.get(), v);
          })
      .def_property(
          "quick_step_iterations", [](World &w) { return dWorldGetQuickStepNumIterations(w.get()); },
          [](World &w, int n) {
            // At least one iteration is required; 0 and negative counts are refused before they
            // reach the stepper.
            if (n < 1) fail("Bad argument(s) in %s()", "dWorldSetQuickStepNumIterations");
            dWorldSetQuickStepNumIterations(w.get(), n);
          })
      .def_property(
          "quick_step_w", [](World &w) { return dWorldGetQuickStepW(w.get()); },
          [](World &w, dReal v) {
            checkFinite(v, "dWorldSetQuickStepW");
            dWorldSetQuickStepW(w.get(), v);
          })
      .def_property(
          "contact_max_correcting_vel", [](World &w) { return dWorldGetContactMaxCorrectingVel(w.get()); },
          [](World &w, dReal v) {
            // Tests for NaN alone, so infinity can be given here, unlike for erp and cfm.
            checkNotNaN(v, "dWorldSetContactMaxCorrectingVel");
            dWorldSetContactMaxCorrectingVel(w.get(), v);
          })
      .def_property(
          "contact_surface_layer", [](World &w) { return dWorldGetContactSurfaceLayer(w.get()); },
          [](World &w, dReal v) {
            checkNonNegative(v, "dWorldSetContactSurfaceLayer");
            dWorldSetContactSurfaceLayer(w.get(), v);
          })
      .def_property(
          "auto_disable", [](World &w) { return dWorldGetAutoDisableFlag(w.get()) != 0; },
          [](World &w, bool on) { dWorldSetAutoDisableFlag(w.get(), on); })
      .def_property(
          "linear_damping", [](World &w) { return dWorldGetLinearDamping(w.get()); },
          [](World &w, dReal v) {
            checkFinite(v, "dWorldSetLinearDamping");
            dWorldSetLinearDamping(w.get(), v);
          })
      .def_property(
          "angular_damping", [](World &w) { return dWorldGetAngularDamping(w.get()); },
          [](World &w, dReal v) {
            checkFinite(v, "dWorldSetAngularDamping");
            dWorldSetAngularDamping(w.get(), v);
          })
      .def_property(
          "max_angular_speed", [](World &w) { return dWorldGetMaxAngularSpeed(w.get()); },
          [](World &w, dReal v) {
            checkNotNaN(v, "dWorldSetMaxAngularSpeed");
            dWorldSetMaxAngularSpeed(w.get(), v);
          })
      .def(
          "step",
          [](World &w, double dt) {
            // NaN fails dt > 0 and is refused together with zero and negative steps; infinity is
            // caught by the second test.
            if (!(dt > 0) || !std::isfinite(dt)) fail("stepsize must be > 0 in %s()", "dWorldStep");
            dWorldStep(w.get(), (dReal)dt);
            // dWorldStep has returned by now, so a caller who catches this exception and calls
            // step() again takes a second step.
            raisePendingWarning();
          },
          py::arg("dt"), "One step of dt seconds with the exact stepper.")
      .def(
          "quick_step",
          [](World &w, double dt) {
            if (!(dt > 0) || !std::isfinite(dt)) fail("stepsize must be > 0 in %s()", "dWorldQuickStep");
            dWorldQuickStep(w.get(), (dReal)dt);
            raisePendingWarning();
          },
          py::arg("dt"), "One step of dt seconds with the iterative stepper.")
      .def_property_readonly("bodies",
                             [](World &w) {
                               // w.handles is read directly, without get(), so the world's state
                               // has to be checked by hand.
                               w.check();
                               py::list out;
                               // handles mixes bodies and joints, and the dynamic_cast picks out
                               // the bodies. The result is a new list, so Python code may destroy
                               // bodies while looping over it. The reference policy keeps Python
                               // from taking ownership of an object that already has an owner.
                               for (Handle *h : w.handles)
                                 if (auto *b = dynamic_cast<Body *>(h)) out.append(py::cast(b, py::return_value_policy::reference));
                               return out;
                             })
      .def_property_readonly("joints", [](World &w) {
        w.check();
        py::list out;
        // The same walk as for bodies with the other type picked out; an entry that is not a Joint
        // casts to null and is skipped.
        for (Handle *h : w.handles)
          if (auto *j = dynamic_cast<Joint *>(h)) out.append(py::cast(j, py::return_value_policy::reference));
        return out;
      });

  // ---- Body -------------------------------------------------------------------------------------------------
  py::class_<Body> body(m, "Body", "A rigid body; it lives as long as its world unless destroyed first.",
                        gcSupport());
  // The class object has a name because adoptOnInit needs it again after the methods are defined.
  body
      .def(py::init([](World &w) {
             // Must precede dBodyCreate, which receives w.id directly: after release() that id is
             // null.
             worldArg(w);
             auto *b = new Body;
             b->id = dBodyCreate(w.id);
             b->world = &w;
             // Inside this factory the Python object is not yet tied to b, so the owner is just
             // noted here. destroy() works from the separate owner field.
             b->pendingOwner = &w;
             // Stores the pointer that bodyOf() reads back. It must be passed as a Body*, not as a
             // base pointer, for the cast there to be valid.
             dBodySetData(b->id, b);
             return b;
           }),
           py::arg("world"))
      .def("destroy",
           [](Body &b) {
             if (!b.alive()) return;
             // The owner is fetched before release() and told last, once the body has given up its
             // record. World::release() does not come this way, as it takes its whole member list
             // at once.
             Owner *o = b.owner;
             b.release();
             if (o) o->drop(&b);
           })
      .def_property_readonly("alive", &Body::alive)
      .def_property_readonly("world",
                             [](Body &b) -> py::object {
                               // Needed before b.world is read, since release() sets it to null.
                               // For a live body the cast finds the Python World that already
                               // exists.
                               b.check();
                               return py::cast(b.world, py::return_value_policy::reference);
                             })
      .def_property(
          "mass",
          [](Body &b) {
            // The getter returns a copy: b.mass.adjust(2) changes a temporary Mass and leaves the
            // body alone. To change the body, assign the Mass back.
            MassValue v;
            dBodyGetMass(b.get(), &v.m);
            return v;
          },
          [](Body &b, const MassValue &v) {
            // Fetching the id first means a destroyed body is reported before the mass is
            // examined.
            dBodyID id = b.get();
            checkMass(v.m, "dBodySetMass");
            dBodySetMass(id, &v.m);
            raisePendingWarning();
          })
      .def_property(
          "position", [](Body &b) { return vec3(dBodyGetPosition(b.get())); },
          [](Body &b, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dBodySetPosition");
            // Runs after readVector, which may execute Python code, and before the body moves.
            // b.get() has checked the body by then, which is why the next line can use b.id
            // directly.
            checkBodyGeomsUnlocked(b.get(), "dBodySetPosition");
            dBodySetPosition(b.id, v[0], v[1], v[2]);
          })
      .def_property(
          "quaternion", [](Body &b) { return quat(dBodyGetQuaternion(b.get())); },
          [](Body &b, py::object q) {
            dQuaternion v;
            readVector(q, v, 4, "dBodySetQuaternion");
            // A zero quaternion has no length to scale to one and so describes no rotation. The
            // test is made after conversion to dReal, so values that became zero there are caught
            // too. Unit length is not demanded: (2, 0, 0, 0) passes.
            if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) fail("Bad argument(s) in %s()", "dBodySetQuaternion");
            checkBodyGeomsUnlocked(b.get(), "dBodySetQuaternion");
            dBodySetQuaternion(b.id, v);
          })
      .def_property(
          "rotation", [](Body &b) { return mat3(dBodyGetRotation(b.get())); },
          [](Body &b, py::object r) {
            dMatrix3 R;
            readMatrix3(r, R, "dBodySetRotation");
            // As with position and quaternion, the geoms are checked because setting a rotation
            // changes the body's pose. The velocity and force setters below leave the pose alone
            // and have no such check.
            checkBodyGeomsUnlocked(b.get(), "dBodySetRotation");
            dBodySetRotation(b.id, R);
          })
      .def_property(
          "linear_velocity", [](Body &b) { return vec3(dBodyGetLinearVel(b.get())); },
          [](Body &b, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dBodySetLinearVel");
            dBodySetLinearVel(b.get(), v[0], v[1], v[2]);
          })
      .def_property(
          "angular_velocity", [](Body &b) { return vec3(dBodyGetAngularVel(b.get())); },
          [](Body &b, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dBodySetAngularVel");
            dBodySetAngularVel(b.get(), v[0], v[1], v[2]);
          })
      .def_property(
          "force", [](Body &b) { return vec3(dBodyGetForce(b.get())); },
          [](Body &b, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dBodySetForce");
            dBodySetForce(b.get(), v[0], v[1], v[2]);
          })
      .def_property(
          "torque", [](Body &b) { return vec3(dBodyGetTorque(b.get())); },
          [](Body &b, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dBodySetTorque");
            dBodySetTorque(b.get(), v[0], v[1], v[2]);
          })
      .def("add_force",
           [](Body &b, py::object f) {
             dReal v[3];
             readVector(f, v, 3, "dBodyAddForce");
             dBodyAddForce(b.get(), v[0], v[1], v[2]);
           })
      .def("add_torque",
           [](Body &b, py::object f) {
             dReal v[3];
             readVector(f, v, 3, "dBodyAddTorque");
             dBodyAddTorque(b.get(), v[0], v[1], v[2]);
           })
      .def("add_rel_force",
           [](Body &b, py::object f) {
             dReal v[3];
             readVector(f, v, 3, "dBodyAddRelForce");
             dBodyAddRelForce(b.get(), v[0], v[1], v[2]);
           })
      .def("add_force_at_pos",
           [](Body &b, py::object f, py::object p) {
             dReal v[3], q[3];
             readVector(f, v, 3, "dBodyAddForceAtPos");
             // Both vectors are read before the library is called, so a malformed position means
             // that no force is applied.
             readVector(p, q, 3, "dBodyAddForceAtPos");
             dBodyAddForceAtPos(b.get(), v[0], v[1], v[2], q[0], q[1], q[2]);
           })
      .def("rel_point_pos",
           [](Body &b, py::object p) {
             dReal q[3];
             // The result is a dVector3 and not a dReal[3] because the library's vector type is
             // wider than three; vec3() hands just the first three to Python.
             dVector3 r;
             readVector(p, q, 3, "dBodyGetRelPointPos");
             dBodyGetRelPointPos(b.get(), q[0], q[1], q[2], r);
             return vec3(r);
           })
      .def("point_vel",
           [](Body &b, py::object p) {
             dReal q[3];
             dVector3 r;
             readVector(p, q, 3, "dBodyGetPointVel");
             dBodyGetPointVel(b.get(), q[0], q[1], q[2], r);
             return vec3(r);
           })
      .def("vector_to_world",
           [](Body &b, py::object p) {
             dReal q[3];
             dVector3 r;
             readVector(p, q, 3, "dBodyVectorToWorld");
             dBodyVectorToWorld(b.get(), q[0], q[1], q[2], r);
             return vec3(r);
           })
      .def_property(
          "enabled", [](Body &b) { return dBodyIsEnabled(b.get()) != 0; },
          [](Body &b, bool on) { on ? dBodyEnable(b.get()) : dBodyDisable(b.get()); })
      .def_property(
          "kinematic", [](Body &b) { return dBodyIsKinematic(b.get()) != 0; },
          [](Body &b, bool on) { on ? dBodySetKinematic(b.get()) : dBodySetDynamic(b.get()); })
      .def_property(
          "gravity_mode", [](Body &b) { return dBodyGetGravityMode(b.get()) != 0; },
          [](Body &b, bool on) { dBodySetGravityMode(b.get(), on); })
      .def_property(
          "auto_disable", [](Body &b) { return dBodyGetAutoDisableFlag(b.get()) != 0; },
          [](Body &b, bool on) { dBodySetAutoDisableFlag(b.get(), on); })
      .def_property(
          "linear_damping", [](Body &b) { return dBodyGetLinearDamping(b.get()); },
          [](Body &b, dReal v) {
            checkFinite(v, "dBodySetLinearDamping");
            dBodySetLinearDamping(b.get(), v);
          })
      .def_property(
          "angular_damping", [](Body &b) { return dBodyGetAngularDamping(b.get()); },
          [](Body &b, dReal v) {
            checkFinite(v, "dBodySetAngularDamping");
            dBodySetAngularDamping(b.get(), v);
          })
      .def_property_readonly("joints",
                             [](Body &b) {
                               dBodyID id = b.get();
                               py::list out;
                               // Asks the library for the joints attached to this body instead of
                               // searching the world's handles. A joint for which jointOf() finds
                               // no wrapper is left out.
                               const int n = dBodyGetNumJoints(id);
                               for (int i = 0; i < n; ++i)
                                 if (Joint *j = jointOf(dBodyGetJoint(id, i)))
                                   out.append(py::cast(j, py::return_value_policy::reference));
                               return out;
                             })
      .def_property_readonly("geoms",
                             [](Body &b) {
                               py::list out;
                               // Follows the library's chain of geoms until it yields null, so a
                               // body without geoms gives an empty list. The body is checked once,
                               // when the loop starts.
                               for (dGeomID g = dBodyGetFirstGeom(b.get()); g; g = dBodyGetNextGeom(g))
                                 if (Geom *p = geomOf(g)) out.append(py::cast(p, py::return_value_policy::reference));
                               return out;
                             })
      .def("__repr__", [](Body &b) {
        // Tested with alive() and not get(), so that printing a destroyed body gives a text
        // instead of an exception. It also guards the direct use of b.id, which is null after
        // release().
        if (!b.alive()) return std::string("<kyn.Body (destroyed)>");
        const dReal *p = dBodyGetPosition(b.id);
        // Three %g values of at most 13 characters and 20 characters of fixed text make 59, so the
        // text is not cut.
        char t[120];
        std::snprintf(t, sizeof t, "<kyn.Body at (%g, %g, %g)>", p[0], p[1], p[2]);
        return std::string(t);
      });
  // Applied once the constructor above has been defined; that constructor leaves pendingOwner set
  // for each new Body.
  adoptOnInit<Body>(body);
  (void)bodyObject;
}

}  // namespace kynpy
