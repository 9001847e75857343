// Shared declarations of the Python binding: the library-error exception, argument checks, and the
// ownership records that tie each Python object to the C handle it owns.
#pragma once

#include <pybind11/pybind11.h>

#include <kyn/kyn.h>

#include <cmath>
#include <functional>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

namespace py = pybind11;

namespace kynpy {

// A report of the library (or a check of the binding worded the same way), raised in Python as kyn.Error,
// or kyn.InternalError for a failed internal assertion.
struct LibraryError {
  int num;
  std::string text;
};

// A use of an object whose handle has already been released: raised as kyn.ReleasedError.
struct ReleasedError {
  std::string text;
};

// Throws LibraryError with fmt ("... in %s()") formatted with the interface function's name.
[[noreturn]] void fail(const char *fmt, const char *function);

// Warnings reported while Python could not take them (a warnings filter turned one into an exception) are
// kept and raised here, after the library call has returned.
void raisePendingWarning();

inline void checkFinite(double v, const char *function) {
  if (!std::isfinite(v)) fail("non-finite argument in %s()", function);
}
inline void checkNotNaN(double v, const char *function) {
  if (std::isnan(v)) fail("NaN argument in %s()", function);
}
inline void checkNonNegative(double v, const char *function) {
  if (!(v >= 0) || std::isinf(v)) fail("Bad argument(s) in %s()", function);
}

// Reads a sequence of n numbers (checked finite) into out.
void readVector(py::handle seq, dReal *out, size_t n, const char *function);
// A 3x3 rotation from a sequence of three rows or of nine numbers, into a padded dMatrix3.
void readMatrix3(py::handle seq, dMatrix3 R, const char *function);
py::tuple vec3(const dReal *v);
py::tuple quat(const dReal *q);
py::tuple mat3(const dReal *R);

// ---- Ownership -----------------------------------------------------------------------------------------------
//
// Every Python object of the package is a Handle. A container (a world for its bodies and free joints, a joint
// group for its joints, a space for its geoms) holds a reference to the Python object of each member, so a
// member lives as long as its container even when the host keeps no reference of its own; and each member
// holds a reference to its container, so a world lives as long as the host holds any of its bodies. The
// cycles this makes are visible to Python's garbage collector (see gcSupport). When a container is released
// it first releases (or, for spaces, lets go of) its members, then its own record: the C records always go in
// the order the library needs, whatever order Python drops the objects in.

struct Owner;

// The binding's own small records come from Python's allocator (always called with the interpreter lock held),
// so that they do not sit between the library's records on the C heap: a world's bodies and geoms stay as close
// together as a C host's, which the stepper's passes over them feel.
struct PythonHeap {
  static void *operator new(size_t size) {
    void *p = PyMem_Malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void *p) { PyMem_Free(p); }
};

struct Handle : PythonHeap {
  virtual ~Handle() = default;
  // Releases the C record; afterwards every use raises ReleasedError. Idempotent.
  virtual void release() = 0;
  virtual const char *kind() const = 0;
  bool alive() const { return alive_; }
  void check() const {
    if (!alive_) throw ReleasedError{std::string(kind()) + " has been destroyed"};
  }

  bool alive_ = true;
  Owner *owner = nullptr;         // container holding this object, if any
  size_t slot = 0;                // index in owner->members
  Owner *pendingOwner = nullptr;  // container to adopt the object once its Python object exists
  py::object keeper;              // the container's Python object
  py::object keeper2;             // a second object this one needs alive (a grouped joint's world)
};

struct Owner {
  std::vector<py::object> members;
  std::vector<Handle *> handles;  // members[i] holds handles[i]
  virtual ~Owner() = default;

  void adopt(Handle *h, py::object self, py::object me) {
    h->owner = this;
    h->slot = members.size();
    h->keeper = std::move(me);
    members.push_back(std::move(self));
    handles.push_back(h);
  }
  // Lets go of h (which may end h's Python object, and then this container's).
  void drop(Handle *h) {
    const size_t i = h->slot, last = members.size() - 1;
    h->owner = nullptr;
    py::object keep = std::move(members[i]);
    py::object up = std::move(h->keeper);
    if (i != last) {
      members[i] = std::move(members[last]);
      handles[i] = handles[last];
      handles[i]->slot = i;
    }
    members.pop_back();
    handles.pop_back();
    keep = py::object();
    up = py::object();  // last: this container may end here
  }
  // Takes every member out of the container: returns their references for the caller to drop once done.
  std::vector<py::object> takeAll(std::vector<Handle *> &hs) {
    std::vector<py::object> held;
    held.swap(members);
    hs.clear();
    hs.swap(handles);
    for (Handle *h : hs) h->owner = nullptr;
    return held;
  }
};

// Wraps the __init__ of a class so that a new object is handed to the container its constructor chose.
template <class T, class Cls>
void adoptOnInit(Cls &cls) {
  py::object init = cls.attr("__init__");
  cls.attr("__init__") = py::cpp_function(
      [init](py::object self, py::args args, py::kwargs kwargs) {
        init(self, *args, **kwargs);
        T *t = self.cast<T *>();
        if (Owner *o = t->pendingOwner) {
          t->pendingOwner = nullptr;
          o->adopt(t, self, py::cast(dynamic_cast<Handle *>(o), py::return_value_policy::reference));
        }
      },
      py::is_method(cls), py::name("__init__"));
}

// Makes a class's objects visible to the garbage collector through the references above.
py::custom_type_setup gcSupport();

struct World;
struct JointGroup;
struct Space;

struct Body final : Handle {
  dBodyID id = nullptr;
  World *world = nullptr;
  void release() override;
  const char *kind() const override { return "body"; }
  ~Body() override { release(); }
  dBodyID get() const {
    check();
    return id;
  }
};

struct Joint : Handle {
  dJointID id = nullptr;
  World *world = nullptr;
  JointGroup *group = nullptr;  // when the joint lives in a group
  void release() override;
  const char *kind() const override { return "joint"; }
  ~Joint() override { release(); }
  dJointID get() const {
    check();
    return id;
  }
};

struct World final : Handle, Owner {
  dWorldID id = nullptr;
  std::vector<JointGroup *> groups;  // groups that have held joints of this world
  void release() override;
  const char *kind() const override { return "world"; }
  ~World() override { release(); }
  dWorldID get() const {
    check();
    return id;
  }
  void noteGroup(JointGroup *g);
};

struct JointGroup final : Handle, Owner {
  dJointGroupID id = nullptr;
  std::vector<World *> worlds;  // worlds whose joints this group has held
  void release() override;
  void empty();
  const char *kind() const override { return "joint group"; }
  ~JointGroup() override { release(); }
  dJointGroupID get() const {
    check();
    return id;
  }
};

struct Geom : Handle {
  dGeomID id = nullptr;
  void release() override;
  const char *kind() const override { return "geom"; }
  ~Geom() override { release(); }
  dGeomID get() const {
    check();
    return id;
  }
};

struct Space : Geom, Owner {
  int locked = 0;  // > 0 while the space is being collided
  void release() override;
  const char *kind() const override { return "space"; }
  ~Space() override { release(); }
  dSpaceID sid() const { return reinterpret_cast<dSpaceID>(get()); }
};

// A contact point from the collision layer, with the Python objects of its two geoms.
struct ContactPoint {
  dContactGeom c{};
  py::object g1, g2;
};

// C records whose destruction touches geoms wait while a space is being collided with a Python callback
// (the library refuses to change a locked space); they are destroyed, in order, when the collision returns.
void destroyLater(std::function<void()> destroy);

// The Python object of a handle's record, found through the C record's user data.
Body *bodyOf(dBodyID b);
Geom *geomOf(dGeomID g);
Joint *jointOf(dJointID j);

// True while g or one of the spaces above it is being collided; the library refuses to change such a geom.
bool geomLocked(dGeomID g);
void checkGeomUnlocked(dGeomID g, const char *function);
void checkBodyGeomsUnlocked(dBodyID b, const char *function);

void bindCore(py::module_ &m);
void bindWorld(py::module_ &m);
void bindJoints(py::module_ &m);
void bindCollision(py::module_ &m);
void bindBulk(py::module_ &m);

}  // namespace kynpy
