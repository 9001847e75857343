// Geoms, spaces and collision: the geom base class and one class per shape, the space kinds, contact points,
// collision through a Python near callback and the built-in path that makes contact joints directly.
#include "binding.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>

#include <exception>
#include <memory>
#include <utility>

namespace kynpy {

namespace {

// Exposes the library's geoms and spaces to Python, each C record paired with a C++ object that
// the record's data pointer leads back to through geomOf. A constructor checks its arguments,
// makes the record and notes its parent; release() cuts the data pointer and hands the C destroy
// to destroyLater. While a Python callback runs, CollideScope holds this depth above zero and
// locks the spaces taking part: setters that move or resize a geom in them are refused, and
// destroys wait until the outermost scope ends. make_contacts runs without a scope, since its walk
// never enters Python.
int g_collideDepth = 0;  // Python-callback collisions in progress
// Destroys put off while the depth is above zero, in the order of release. The closures hold raw C
// ids and, for convex, mesh and heightfield geoms, a share of the data those records read.
std::vector<std::function<void()>> g_deferred;

// Swaps the queue out before running it, so a destroy that leads to further queued work cannot
// grow the vector being iterated. The outer loop then picks up whatever was added, until a pass
// leaves the queue empty.
void runDeferred() {
  while (!g_deferred.empty()) {
    std::vector<std::function<void()>> now;
    now.swap(g_deferred);
    for (auto &d : now) d();
  }
}

}  // namespace

// Runs the destroy at once outside Python-callback collisions, otherwise queues it, because the
// library's loop may still hold the geom in its lists. Callers must capture the C id by value:
// they null their own id right after this call, long before a queued destroy runs.
void destroyLater(std::function<void()> destroy) {
  if (g_collideDepth > 0)
    g_deferred.push_back(std::move(destroy));
  else
    destroy();
}

namespace {

// A geom transform holds its carried geom as its one member. Released, it puts the geom down first.
struct TransformGeom final : Geom, Owner {
  // Order matters here. The held Python objects are taken first and kept in a local, the C
  // transform is emptied and destroyed (or queued), and only then may the carried geom be let go,
  // so the transform no longer points at it when its own destroy runs.
  void release() override {
    if (!alive_) return;
    std::vector<Handle *> hs;
    std::vector<py::object> held = takeAll(hs);
    alive_ = false;
    // From here geomOf gives null for this record, so a near callback that still meets it in a
    // running collision skips the pair instead of reaching a dead object.
    dGeomSetData(id, nullptr);
    destroyLater([t = id] {
      dGeomTransformSetGeom(t, nullptr);
      dGeomDestroy(t);
    });
    id = nullptr;
    // The keepers are cleared while held still has the Python objects; clearing held first could
    // free a handle that this loop then writes to.
    for (Handle *h : hs) h->keeper = py::object();
    held.clear();
  }
  // Called here because a virtual call from the base destructor would reach Geom::release and miss
  // this override. After an explicit destroy, alive_ is already false and the call does nothing.
  ~TransformGeom() override { release(); }
};

}  // namespace

// The release for shapes without data of their own. Flag, data pointer and id are changed at once
// even when the C destroy is queued, so the Python side sees the geom as gone straight away, and a
// second release returns at the first line.
void Geom::release() {
  if (!alive_) return;
  alive_ = false;
  dGeomSetData(id, nullptr);
  // The owner must still be set at this point, as it is the only sign that a transform carries the
  // geom. Destroying the geom alone would leave the C transform pointing at freed memory.
  if (auto *t = dynamic_cast<TransformGeom *>(owner)) {
    // Carried by a transform: taken off it before it goes.
    destroyLater([t = t->id, g = id] {
      dGeomTransformSetGeom(t, nullptr);
      dGeomDestroy(g);
    });
  } else {
    destroyLater([g = id] { dGeomDestroy(g); });
  }
  id = nullptr;
}

// A space lets go of its geoms: those the host still holds stay alive in no space, the others go with it.
void Space::release() {
  // The geoms are let go before the space's own destroy is handed over, so those that die with it
  // are destroyed, or queued, ahead of it. The rest merely leave the space when it is destroyed,
  // because spaces are created here with cleanup switched off.
  if (!alive_) return;
  std::vector<Handle *> hs;
  std::vector<py::object> held = takeAll(hs);
  for (Handle *h : hs) h->keeper = py::object();
  held.clear();
  alive_ = false;
  dGeomSetData(id, nullptr);
  destroyLater([s = reinterpret_cast<dSpaceID>(id)] { dSpaceDestroy(s); });
  id = nullptr;
}

// Null for a null id and for a geom already released, whose data pointer was cleared. The pointer
// is stored as the concrete type and read back as Geom, so Geom has to stay the first base of
// those types.
Geom *geomOf(dGeomID g) { return g ? static_cast<Geom *>(dGeomGetData(g)) : nullptr; }

// Walks up from the space that holds g through its parents, not looking at g itself. With a sphere
// in space H and H in space S, a collide on S locks only S, yet the walk goes sphere, H, S and
// reports the sphere as locked.
bool geomLocked(dGeomID g) {
  for (dSpaceID s = dGeomGetSpace(g); s; s = dGeomGetSpace(reinterpret_cast<dGeomID>(s))) {
    auto *p = dynamic_cast<Space *>(geomOf(reinterpret_cast<dGeomID>(s)));
    if (p && p->locked) return true;
  }
  return false;
}

// The depth test comes first because spaces are locked only inside a CollideScope, which saves the
// walk up the parents in ordinary calls.
void checkGeomUnlocked(dGeomID g, const char *function) {
  if (g_collideDepth && geomLocked(g)) fail("invalid operation for geom in locked space in %s()", function);
}

// For changes to a body that reach its geoms too: one attached geom in a locked space is enough to
// refuse the call. A body without geoms passes.
void checkBodyGeomsUnlocked(dBodyID b, const char *function) {
  if (!g_collideDepth) return;
  for (dGeomID g = dBodyGetFirstGeom(b); g; g = dBodyGetNextGeom(g)) checkGeomUnlocked(g, function);
}

namespace {

// The class number serves only to make a distinct C++ type for each shape, which pybind11 needs to
// register them as separate Python classes. They add no state, so Geom's release is enough for
// them.
template <int Class>
struct TypedGeom final : Geom {};
using SphereGeom = TypedGeom<dSphereClass>;
using BoxGeom = TypedGeom<dBoxClass>;
using CapsuleGeom = TypedGeom<dCapsuleClass>;
using PlaneGeom = TypedGeom<dPlaneClass>;
using CylinderGeom = TypedGeom<dCylinderClass>;
using RayGeom = TypedGeom<dRayClass>;

// The same device for spaces: one C++ type per kind, with the behaviour and the release of Space.
template <int Class>
struct TypedSpace final : Space {};
using SimpleSpace = TypedSpace<dSimpleSpaceClass>;
using HashSpace = TypedSpace<dHashSpaceClass>;
using SweepAndPruneSpace = TypedSpace<dSweepAndPruneSpaceClass>;
using QuadTreeSpace = TypedSpace<dQuadTreeSpaceClass>;

// The arrays a convex geom reads, copied from the host's sequences, checked as the library checks them.
struct ConvexData {
  // Flat arrays: four numbers per plane, three per point. Each polygon is its corner count
  // followed by that many point indices, so a cube has 24 plane numbers, 24 point numbers and 6 *
  // (1 + 4) = 30 polygon entries.
  std::vector<dReal> planes, points;
  std::vector<unsigned int> polygons;
  unsigned int planeCount = 0, pointCount = 0;

  // Throws on the first bad entry, before a C record is made or changed, because both callers
  // build this object first. Points are read ahead of polygons since the indices are checked
  // against the point count.
  ConvexData(py::object planeSeq, py::object pointSeq, py::object polygonSeq, const char *function) {
    py::sequence pl = py::reinterpret_borrow<py::sequence>(planeSeq), pt = py::reinterpret_borrow<py::sequence>(pointSeq),
                 po = py::reinterpret_borrow<py::sequence>(polygonSeq);
    for (py::handle p : pl) {
      dReal v[4];
      readVector(p, v, 4, function);
      planes.insert(planes.end(), v, v + 4);
    }
    for (py::handle p : pt) {
      dReal v[3];
      readVector(p, v, 3, function);
      points.insert(points.end(), v, v + 3);
    }
    planeCount = (unsigned int)(planes.size() / 4);
    pointCount = (unsigned int)(points.size() / 3);
    // One polygon per plane is required, as the two are matched by position. Six planes with five
    // polygons are refused, and so are an empty plane list and fewer than three points.
    if (planeCount == 0 || pointCount < 3 || (size_t)py::len(po) != planeCount) fail("Bad argument(s) in %s()", function);
    for (py::handle polygon : po) {
      py::sequence idx = py::reinterpret_borrow<py::sequence>(polygon);
      if (py::len(idx) < 3) fail("Bad argument(s) in %s()", function);
      polygons.push_back((unsigned int)py::len(idx));
      for (py::handle i : idx) {
        const long k = i.cast<long>();
        // The negative test comes first, so that the cast to unsigned is made only for values it
        // keeps. With 8 points the valid indices are 0 to 7.
        if (k < 0 || (unsigned long)k >= pointCount) fail("Bad argument(s) in %s()", function);
        polygons.push_back((unsigned int)k);
      }
    }
  }
};

// A convex geom keeps the arrays the library reads for as long as the C record lives.
struct ConvexGeom final : Geom {
  // Shared rather than owned outright, so that a queued destroy can hold the arrays after this
  // object has dropped them.
  std::shared_ptr<ConvexData> data;
  void release() override {
    if (!alive_) return;
    alive_ = false;
    dGeomSetData(id, nullptr);
    // The closure's share keeps the arrays until dGeomDestroy has returned, even if that happens
    // long after this object is gone. The reset below then gives up only this object's share.
    destroyLater([g = id, keep = data] { dGeomDestroy(g); });
    data.reset();
    id = nullptr;
  }
  ~ConvexGeom() override { release(); }
};

// Mesh data over arrays of its own: the C record and the arrays go together, after the last geom using them.
struct MeshRecord {
  // The library's single-precision build call keeps pointers into the two vectors instead of
  // copying, so they must not grow or move once the mesh is built.
  dTriMeshDataID id = nullptr;
  std::vector<float> vertices;
  std::vector<dTriIndex> indices;
  // The destructor body runs before the members are destroyed, so the C record goes while the
  // arrays it points into still exist.
  ~MeshRecord() { dGeomTriMeshDataDestroy(id); }
};

// A light handle for Python: copies share one record, so the C mesh data is destroyed once, when
// the last handle, geom or queued destroy lets go of it.
struct TriMeshData {
  std::shared_ptr<MeshRecord> record;
};

// Follows the ConvexGeom pattern, except that the mesh record may be shared with other geoms and
// with TriMeshData objects.
struct TriMeshGeom final : Geom {
  std::shared_ptr<MeshRecord> data;
  void release() override {
    if (!alive_) return;
    alive_ = false;
    dGeomSetData(id, nullptr);
    destroyLater([g = id, keep = data] { dGeomDestroy(g); });
    data.reset();
    id = nullptr;
  }
  ~TriMeshGeom() override { release(); }
};

// Reads and checks everything into the vectors first and creates the C data last, once the
// addresses are final. Vertices have to be complete before the triangles, because each index is
// checked against their count.
std::shared_ptr<MeshRecord> buildMesh(py::object vertices, py::object indices) {
  auto rec = std::make_shared<MeshRecord>();
  for (py::handle v : vertices) {
    dReal p[3];
    readVector(v, p, 3, "dGeomTriMeshDataBuildSingle");
    rec->vertices.insert(rec->vertices.end(), p, p + 3);
  }
  const size_t count = rec->vertices.size() / 3;
  for (py::handle t : indices) {
    // A triangle of the wrong shape raises TypeError, while an index out of range goes through
    // fail like the library's own argument errors.
    if (!PySequence_Check(t.ptr()) || PySequence_Size(t.ptr()) != 3)
      throw py::type_error("each triangle is a sequence of three vertex indices");
    for (py::handle i : py::reinterpret_borrow<py::sequence>(t)) {
      const long k = i.cast<long>();
      if (k < 0 || (size_t)k >= count) fail("Bad argument(s) in %s()", "dGeomTriMeshDataBuildSingle");
      rec->indices.push_back((dTriIndex)k);
    }
  }
  if (count == 0 || rec->indices.empty()) fail("Bad argument(s) in %s()", "dGeomTriMeshDataBuildSingle");
  rec->id = dGeomTriMeshDataCreate();
  // The strides are in bytes, and the second count is of indices, not triangles: a cube of 8
  // vertices and 12 triangles passes 8 and 36.
  dGeomTriMeshDataBuildSingle(rec->id, rec->vertices.data(), 3 * sizeof(float), (int)count, rec->indices.data(),
                              (int)rec->indices.size(), 3 * sizeof(dTriIndex));
  return rec;
}

// Heightfield data: the library keeps its own copy of the samples; the record goes after the last geom.
struct HeightfieldRecord {
  // Has no arrays beside it, unlike the mesh record, because the samples are copied into the C
  // data when it is built.
  dHeightfieldDataID id = nullptr;
  ~HeightfieldRecord() { dGeomHeightfieldDataDestroy(id); }
};

struct HeightfieldData {
  std::shared_ptr<HeightfieldRecord> record;
};

struct HeightfieldGeom final : Geom {
  std::shared_ptr<HeightfieldRecord> data;
  void release() override {
    if (!alive_) return;
    alive_ = false;
    dGeomSetData(id, nullptr);
    // The C geom refers to the heightfield record, so the closure holds a share of it until the
    // geom is destroyed.
    destroyLater([g = id, keep = data] { dGeomDestroy(g); });
    data.reset();
    id = nullptr;
  }
  ~HeightfieldGeom() override { release(); }
};

// A constructor's warnings: raised with the new record destroyed, so that nothing is left behind.
template <class T>
T *checkedNew(T *g) {
  // Deleting g runs its destructor and thereby release(), which destroys the C geom. Data the geom
  // relies on must therefore be stored in g before this is called.
  try {
    raisePendingWarning();
  } catch (...) {
    delete g;
    throw;
  }
  return g;
}

// Finds the Python object that already wraps the geom and hands out a new reference to it without
// taking ownership. A null id or a released geom gives None.
py::object geomObject(dGeomID g) {
  Geom *p = geomOf(g);
  if (!p) return py::none();
  return py::cast(p, py::return_value_policy::reference);
}

// The C space a new geom goes into, checked; its Python object adopts the geom once that exists.
dSpaceID parentArg(Space *parent, const char *function) {
  // No parent means a geom outside any space. Constructors call this before the C create call, so
  // a refused parent leaves no record behind.
  if (!parent) return nullptr;
  dSpaceID s = parent->sid();
  if (parent->locked) fail("invalid operation for locked space in %s()", function);
  return s;
}

// Links record and object in both directions. The parent is only noted in pendingOwner, because
// adoption needs the geom's Python object, and pybind11 finishes that only after the constructor's
// factory has returned.
template <class T>
T *adoptGeom(dGeomID id, Space *parent) {
  auto *g = new T;
  g->id = id;
  dGeomSetData(id, g);
  g->pendingOwner = parent;
  return g;
}

// For the kinds whose create function takes only the parent; the sweep-and-prune and quadtree
// constructors repeat these steps with their extra arguments.
template <class T>
T *makeSpace(Space *parent, dSpaceID (*create)(dSpaceID)) {
  dSpaceID ps = parentArg(parent, "dSpaceAdd");
  dSpaceID s = create(ps);
  // With cleanup on, which is the library's default, destroying the space would destroy its geoms
  // as well, including ones Python still holds. Their lifetime belongs to their own objects
  // instead.
  dSpaceSetCleanup(s, 0);
  return adoptGeom<T>(reinterpret_cast<dGeomID>(s), parent);
}

// Lives on the stack of the collide call and is passed through the library as its data pointer. A
// null error means that no callback has raised so far.
struct NearCall {
  py::object callback;
  std::exception_ptr error;
};

// The Python near callback runs inside the library's collision loop. Nothing may unwind through that loop
// (the space would stay locked), so an exception of the callback is kept, the remaining pairs are skipped,
// and the exception is raised once the library has returned.
void pythonNear(void *data, dGeomID o1, dGeomID o2) {
  auto *call = static_cast<NearCall *>(data);
  if (call->error) return;
  Geom *g1 = geomOf(o1), *g2 = geomOf(o2);
  if (!g1 || !g2) return;  // released during this collision
  try {
    // The casts find the existing Python objects, so the callback receives the same geoms the host
    // created, subclass and attributes included. Its return value is ignored.
    call->callback(py::cast(g1, py::return_value_policy::reference),
                   py::cast(g2, py::return_value_policy::reference));
  } catch (...) {
    call->error = std::current_exception();
  }
}

// Locks the spaces taking part while Python code may run, and destroys what was released meanwhile.
struct CollideScope {
  // Depth and locks are counters, so collisions may nest. If a callback collides the same space
  // again, both stand at 2; the inner scope brings them back to 1 and destroys nothing, and the
  // outer one reaches 0 and runs the queue.
  std::vector<Space *> spaces;
  explicit CollideScope(std::vector<Space *> s) : spaces(std::move(s)) {
    ++g_collideDepth;
    for (Space *p : spaces) ++p->locked;
  }
  ~CollideScope() {
    // The locks come off before the queue is run, and at depth zero, so a destroy triggered by the
    // queued work itself runs directly instead of waiting for another collision.
    for (Space *p : spaces) --p->locked;
    if (--g_collideDepth == 0) runDeferred();
  }
};

// What the built-in path carries through the library's loop. The buffer has room for at least
// maxContacts entries and is reused for each pair; error is a format with one %s, filled in by
// make_contacts; made counts joints over the whole walk.
struct FastCall {
  dWorldID world;
  dJointGroupID group;
  dSurfaceParameters surface;
  int maxContacts;
  bool skipConnected;
  int made;
  const char *error;
  std::vector<dContactGeom> *buffer;
};

void fastNear(void *data, dGeomID o1, dGeomID o2) {
  auto *call = static_cast<FastCall *>(data);
  // A space in the pair is opened up against the other side, with this same function as callback,
  // so nested spaces are taken apart level by level until two plain geoms meet.
  if (dGeomIsSpace(o1) || dGeomIsSpace(o2)) {
    dSpaceCollide2(o1, o2, data, fastNear);
    return;
  }
  // Rays are queries: their hits are distances along the ray, not penetrations to push apart.
  if (dGeomGetClass(o1) == dRayClass || dGeomGetClass(o2) == dRayClass) return;
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  // With no body on either side a contact joint would have nothing to push, as between a ground
  // plane and a fixed wall. Past this line at least one of the two is set.
  if (!b1 && !b2) return;
  if ((b1 && dBodyGetWorld(b1) != call->world) || (b2 && dBodyGetWorld(b2) != call->world)) {
    // Only noted, because an exception must not unwind through the library's loop. make_contacts
    // raises it after the walk.
    call->error = "joint and bodies must be in same world in %s()";
    return;
  }
  // Contact joints are left out of the test on purpose: otherwise the joints just made for one
  // pair of geoms would hide a second pair belonging to the same two bodies. A hinge between the
  // bodies does stop the pair.
  if (call->skipConnected && b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  dContactGeom *buf = call->buffer->data();
  // Writes at most maxContacts entries and returns how many. The next pair overwrites them, which
  // is fine because each joint takes its own copy of the contact.
  const int n = dCollide(o1, o2, call->maxContacts, buf, sizeof(dContactGeom));
  for (int i = 0; i < n; ++i) {
    dContact c;
    c.surface = call->surface;
    c.geom = buf[i];
    // The local contact starts uninitialised, so the friction direction is cleared here and no
    // stack garbage reaches the joint.
    c.fdir1[0] = c.fdir1[1] = c.fdir1[2] = c.fdir1[3] = 0;
    dJointID j = dJointCreateContact(call->world, call->group, &c);
    dJointAttach(j, b1, b2);
  }
  call->made += n;
}

// The pairs of a space and, below it, of every space it holds.
void fastCollideTree(dSpaceID s, FastCall &call) {
  // dSpaceCollide treats a space inside s as one geom and does not report the pairs within it.
  // With A and H in S, and B and C in H, this call yields A-B and A-C by way of fastNear; the
  // recursion into H below adds B-C.
  dSpaceCollide(s, &call, fastNear);
  const int n = dSpaceGetNumGeoms(s);
  for (int i = 0; i < n; ++i) {
    dGeomID g = dSpaceGetGeom(s, i);
    if (dGeomIsSpace(g)) fastCollideTree(reinterpret_cast<dSpaceID>(g), call);
  }
}

int contactRoom(int n, const char *function) {
  // dCollide takes the wanted count in the low bits of its flags argument. A larger number would
  // spill into the flag bits, and zero would ask for nothing.
  if (n < 1 || n > NUMC_MASK) fail("no contacts requested in %s()", function);
  return n;
}

template <class T>
void placeableGeomProperties(py::class_<T, Geom> &) {}

}  // namespace

// Registration order counts: pybind11 needs a base class registered before the classes derived
// from it, so Geom precedes the shapes and Space, and Space precedes its kinds.
void bindCollision(py::module_ &m) {
  py::class_<ContactPoint>(m, "ContactGeom", "One contact point between two geoms.")
      .def_property_readonly("pos", [](const ContactPoint &p) { return vec3(p.c.pos); })
      .def_property_readonly("normal", [](const ContactPoint &p) { return vec3(p.c.normal); })
      .def_property_readonly("depth", [](const ContactPoint &p) { return p.c.depth; })
      .def_readonly("g1", &ContactPoint::g1)
      .def_readonly("g2", &ContactPoint::g2)
      .def_property_readonly("side1", [](const ContactPoint &p) { return p.c.side1; })
      .def_property_readonly("side2", [](const ContactPoint &p) { return p.c.side2; })
      .def("__repr__", [](const ContactPoint &p) {
        // The text takes 49 characters and each of the seven %g numbers at most 13, as in
        // -1.23457e-308, so 140 characters at the longest fit. snprintf would cut the text rather
        // than overrun.
        char t[200];
        std::snprintf(t, sizeof t, "<kyn.ContactGeom pos=(%g, %g, %g) normal=(%g, %g, %g) depth=%g>", p.c.pos[0],
                      p.c.pos[1], p.c.pos[2], p.c.normal[0], p.c.normal[1], p.c.normal[2], p.c.depth);
        return std::string(t);
      });

  // ---- Geom base ------------------------------------------------------------------------------------------------
  py::class_<Geom>(m, "Geom", "Base of the geom classes (and of the spaces).", gcSupport())
      .def("destroy",
           [](Geom &g) {
             if (!g.alive()) return;
             // The owner is read and told only around release(), which still needs it to see
             // whether a transform carries the geom. A second destroy() returns above without
             // touching the owner.
             Owner *o = g.owner;
             g.release();
             if (o) o->drop(&g);
           })
      .def_property_readonly("alive", &Geom::alive)
      .def_property_readonly("class_id", [](Geom &g) { return dGeomGetClass(g.get()); })
      .def_property_readonly("is_space", [](Geom &g) { return dGeomIsSpace(g.get()) != 0; })
      .def_property_readonly("space",
                             [](Geom &g) { return geomObject(reinterpret_cast<dGeomID>(dGeomGetSpace(g.get()))); })
      .def_property(
          "body", [](Geom &g) -> py::object {
            Body *b = bodyOf(dGeomGetBody(g.get()));
            if (!b) return py::none();
            return py::cast(b, py::return_value_policy::reference);
          },
          [](Geom &g, py::object body) {
            dGeomID id = g.get();
            dBodyID b = nullptr;
            if (!body.is_none()) {
              if (!py::isinstance<Body>(body)) throw py::type_error("expected a kyn.Body or None");
              b = body.cast<Body *>()->get();
              // A carried geom takes its pose from the transform, so it is the transform that goes
              // on a body. Setting None is still accepted here.
              if (dynamic_cast<TransformGeom *>(g.owner)) fail("Bad argument(s) in %s()", "dGeomSetBody");
            }
            checkGeomUnlocked(id, "dGeomSetBody");
            dGeomSetBody(id, b);
          })
      .def_property(
          "position", [](Geom &g) { return vec3(dGeomGetPosition(g.get())); },
          [](Geom &g, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dGeomSetPosition");
            // The bare id used below is null once a geom is released, so get() goes first. The
            // other pose setters keep the same order: read the argument, check the geom, then
            // change it.
            checkGeomUnlocked(g.get(), "dGeomSetPosition");
            dGeomSetPosition(g.id, v[0], v[1], v[2]);
          })
      .def_property(
          "rotation", [](Geom &g) { return mat3(dGeomGetRotation(g.get())); },
          [](Geom &g, py::object r) {
            dMatrix3 R;
            readMatrix3(r, R, "dGeomSetRotation");
            checkGeomUnlocked(g.get(), "dGeomSetRotation");
            dGeomSetRotation(g.id, R);
          })
      .def_property(
          "quaternion",
          [](Geom &g) {
            dQuaternion q;
            dGeomGetQuaternion(g.get(), q);
            return quat(q);
          },
          [](Geom &g, py::object q) {
            dQuaternion v;
            readVector(q, v, 4, "dGeomSetQuaternion");
            // Four zeros cannot be scaled to unit length and describe no rotation. Other lengths
            // are let through to the library.
            if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) fail("Bad argument(s) in %s()", "dGeomSetQuaternion");
            checkGeomUnlocked(g.get(), "dGeomSetQuaternion");
            dGeomSetQuaternion(g.id, v);
          })
      .def_property(
          "offset_position", [](Geom &g) { return vec3(dGeomGetOffsetPosition(g.get())); },
          [](Geom &g, py::object p) {
            dReal v[3];
            readVector(p, v, 3, "dGeomSetOffsetPosition");
            checkGeomUnlocked(g.get(), "dGeomSetOffsetPosition");
            dGeomSetOffsetPosition(g.id, v[0], v[1], v[2]);
          })
      .def_property(
          "offset_quaternion",
          [](Geom &g) {
            dQuaternion q;
            dGeomGetOffsetQuaternion(g.get(), q);
            return quat(q);
          },
          [](Geom &g, py::object q) {
            dQuaternion v;
            readVector(q, v, 4, "dGeomSetOffsetQuaternion");
            if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0)
              fail("Bad argument(s) in %s()", "dGeomSetOffsetQuaternion");
            checkGeomUnlocked(g.get(), "dGeomSetOffsetQuaternion");
            dGeomSetOffsetQuaternion(g.id, v);
          })
      .def("clear_offset",
           [](Geom &g) {
             checkGeomUnlocked(g.get(), "dGeomClearOffset");
             dGeomClearOffset(g.id);
           })
      .def_property_readonly("is_offset", [](Geom &g) { return dGeomIsOffset(g.get()) != 0; })
      .def_property_readonly("aabb",
                             [](Geom &g) {
                               // The order is min and max per axis, not two corners: a sphere of
                               // radius 1 at the origin gives (-1, 1, -1, 1, -1, 1).
                               dReal a[6];
                               dGeomGetAABB(g.get(), a);
                               return py::make_tuple(a[0], a[1], a[2], a[3], a[4], a[5]);
                             })
      .def_property(
          "enabled", [](Geom &g) { return dGeomIsEnabled(g.get()) != 0; },
          [](Geom &g, bool on) { on ? dGeomEnable(g.get()) : dGeomDisable(g.get()); })
      .def_property(
          "category_bits", [](Geom &g) { return dGeomGetCategoryBits(g.get()); },
          [](Geom &g, unsigned long bits) { dGeomSetCategoryBits(g.get(), bits); })
      .def_property(
          "collide_bits", [](Geom &g) { return dGeomGetCollideBits(g.get()); },
          [](Geom &g, unsigned long bits) { dGeomSetCollideBits(g.get(), bits); });

  // ---- Shapes: each a constructor, its size and its point depth -------------------------------------------------
  py::class_<SphereGeom, Geom> sphere(m, "Sphere", "A sphere centred on the geom's origin.", gcSupport());
  sphere
      .def(py::init([](Space *space, dReal radius) {
             // The shape constructors share this order: check the sizes, check the parent, then
             // create the C geom and wrap it. A failed check thus leaves nothing to undo.
             checkNonNegative(radius, "dCreateSphere");
             dSpaceID s = parentArg(space, "dCreateSphere");
             return adoptGeom<SphereGeom>(dCreateSphere(s, radius), space);
           }),
           py::arg("space") = nullptr, py::arg("radius") = 1.0f)
      .def_property(
          "radius", [](SphereGeom &g) { return dGeomSphereGetRadius(g.get()); },
          [](SphereGeom &g, dReal r) {
            checkNonNegative(r, "dGeomSphereSetRadius");
            // A new size changes the bounding box that a running collision relies on, so resizing
            // is refused in a locked space just as moving is.
            checkGeomUnlocked(g.get(), "dGeomSphereSetRadius");
            dGeomSphereSetRadius(g.id, r);
          })
      .def("point_depth", [](SphereGeom &g, py::object p) {
        dReal v[3];
        readVector(p, v, 3, "dGeomSpherePointDepth");
        // Positive inside, zero on the surface, negative outside. With radius 1 at the origin, the
        // centre gives 1 and the point (0, 0, 3) gives -2.
        return dGeomSpherePointDepth(g.get(), v[0], v[1], v[2]);
      });
  adoptOnInit<SphereGeom>(sphere);

  py::class_<BoxGeom, Geom> box(m, "Box", "A box with the given full side lengths.", gcSupport());
  box.def(py::init([](Space *space, py::object lengths) {
            dReal l[3];
            readVector(lengths, l, 3, "dCreateBox");
            // Zero is allowed, which makes a flat or degenerate box; only the sign and the kind of
            // number are checked.
            for (dReal x : l) checkNonNegative(x, "dCreateBox");
            dSpaceID s = parentArg(space, "dCreateBox");
            return adoptGeom<BoxGeom>(dCreateBox(s, l[0], l[1], l[2]), space);
          }),
          py::arg("space") = nullptr, py::arg("lengths") = py::make_tuple(1, 1, 1))
      .def_property(
          "lengths",
          [](BoxGeom &g) {
            dVector3 r;
            dGeomBoxGetLengths(g.get(), r);
            return vec3(r);
          },
          [](BoxGeom &g, py::object lengths) {
            dReal l[3];
            readVector(lengths, l, 3, "dGeomBoxSetLengths");
            for (dReal x : l) checkNonNegative(x, "dGeomBoxSetLengths");
            checkGeomUnlocked(g.get(), "dGeomBoxSetLengths");
            dGeomBoxSetLengths(g.id, l[0], l[1], l[2]);
          })
      .def("point_depth", [](BoxGeom &g, py::object p) {
        dReal v[3];
        readVector(p, v, 3, "dGeomBoxPointDepth");
        return dGeomBoxPointDepth(g.get(), v[0], v[1], v[2]);
      });
  adoptOnInit<BoxGeom>(box);

  py::class_<CapsuleGeom, Geom> capsule(m, "Capsule", "A segment along the local z axis swept by a sphere.",
                                        gcSupport());
  capsule
      .def(py::init([](Space *space, dReal radius, dReal length) {
             // The length is that of the segment without the round ends. With the defaults, radius
             // 0.5 and length 1, the capsule is 1 + 2 * 0.5 = 2 tall.
             checkNonNegative(radius, "dCreateCapsule");
             checkNonNegative(length, "dCreateCapsule");
             dSpaceID s = parentArg(space, "dCreateCapsule");
             return adoptGeom<CapsuleGeom>(dCreateCapsule(s, radius, length), space);
           }),
           py::arg("space") = nullptr, py::arg("radius") = 0.5f, py::arg("length") = 1.0f)
      .def_property(
          "params",
          [](CapsuleGeom &g) {
            dReal r, l;
            dGeomCapsuleGetParams(g.get(), &r, &l);
            return py::make_tuple(r, l);
          },
          [](CapsuleGeom &g, std::pair<dReal, dReal> p) {
            // The pair is (radius, length), in the order the getter returns it. Both are checked
            // before the library is called, so a bad second value does not leave the first one
            // changed.
            checkNonNegative(p.first, "dGeomCapsuleSetParams");
            checkNonNegative(p.second, "dGeomCapsuleSetParams");
            checkGeomUnlocked(g.get(), "dGeomCapsuleSetParams");
            dGeomCapsuleSetParams(g.id, p.first, p.second);
          })
      .def("point_depth", [](CapsuleGeom &g, py::object p) {
        dReal v[3];
        readVector(p, v, 3, "dGeomCapsulePointDepth");
        return dGeomCapsulePointDepth(g.get(), v[0], v[1], v[2]);
      });
  adoptOnInit<CapsuleGeom>(capsule);

  py::class_<CylinderGeom, Geom> cylinder(m, "Cylinder", "A cylinder with flat caps around the local z axis.",
                                          gcSupport());
  cylinder
      .def(py::init([](Space *space, dReal radius, dReal length) {
             // Unlike the capsule's, this length is the whole height from cap to cap.
             checkNonNegative(radius, "dCreateCylinder");
             checkNonNegative(length, "dCreateCylinder");
             dSpaceID s = parentArg(space, "dCreateCylinder");
             return adoptGeom<CylinderGeom>(dCreateCylinder(s, radius, length), space);
           }),
           py::arg("space") = nullptr, py::arg("radius") = 0.5f, py::arg("length") = 1.0f)
      .def_property(
          "params",
          [](CylinderGeom &g) {
            dReal r, l;
            dGeomCylinderGetParams(g.get(), &r, &l);
            return py::make_tuple(r, l);
          },
          [](CylinderGeom &g, std::pair<dReal, dReal> p) {
            checkNonNegative(p.first, "dGeomCylinderSetParams");
            checkNonNegative(p.second, "dGeomCylinderSetParams");
            checkGeomUnlocked(g.get(), "dGeomCylinderSetParams");
            dGeomCylinderSetParams(g.id, p.first, p.second);
          });
  adoptOnInit<CylinderGeom>(cylinder);

  py::class_<RayGeom, Geom> ray(m, "Ray", "A segment from the geom's position along its local z axis; contacts are hits.",
                                gcSupport());
  ray.def(py::init([](Space *space, dReal length) {
            checkNonNegative(length, "dCreateRay");
            dSpaceID s = parentArg(space, "dCreateRay");
            return adoptGeom<RayGeom>(dCreateRay(s, length), space);
          }),
          py::arg("space") = nullptr, py::arg("length") = 1.0f)
      .def_property(
          "length", [](RayGeom &g) { return dGeomRayGetLength(g.get()); },
          [](RayGeom &g, dReal l) {
            checkNonNegative(l, "dGeomRaySetLength");
            checkGeomUnlocked(g.get(), "dGeomRaySetLength");
            dGeomRaySetLength(g.id, l);
          })
      .def(
          "set",
          [](RayGeom &g, py::object start, py::object direction) {
            dReal p[3], d[3];
            readVector(start, p, 3, "dGeomRaySet");
            readVector(direction, d, 3, "dGeomRaySet");
            // The direction is normalised by the library and cannot be zero. Its size does not set
            // the ray's length: (0, 0, 5) points the same way as (0, 0, 1), and the length
            // property decides the reach.
            if (d[0] == 0 && d[1] == 0 && d[2] == 0) fail("Bad argument(s) in %s()", "dGeomRaySet");
            checkGeomUnlocked(g.get(), "dGeomRaySet");
            dGeomRaySet(g.id, p[0], p[1], p[2], d[0], d[1], d[2]);
          },
          py::arg("start"), py::arg("direction"))
      .def("get",
           [](RayGeom &g) {
             dVector3 p, d;
             dGeomRayGet(g.get(), p, d);
             return py::make_tuple(vec3(p), vec3(d));
           })
      .def_property(
          "first_contact",
          [](RayGeom &g) {
            int f, b;
            dGeomRayGetParams(g.get(), &f, &b);
            return f != 0;
          },
          [](RayGeom &g, bool on) {
            int f, b;
            // The library sets both flags in one call, so the other one is read first and written
            // back unchanged. The backface_cull setter does the same the other way round.
            dGeomRayGetParams(g.get(), &f, &b);
            dGeomRaySetParams(g.id, on, b);
          })
      .def_property(
          "backface_cull",
          [](RayGeom &g) {
            int f, b;
            dGeomRayGetParams(g.get(), &f, &b);
            return b != 0;
          },
          [](RayGeom &g, bool on) {
            int f, b;
            dGeomRayGetParams(g.get(), &f, &b);
            dGeomRaySetParams(g.id, f, on);
          })
      .def_property(
          "closest_hit", [](RayGeom &g) { return dGeomRayGetClosestHit(g.get()) != 0; },
          [](RayGeom &g, bool on) { dGeomRaySetClosestHit(g.get(), on); });
  adoptOnInit<RayGeom>(ray);

  py::class_<TransformGeom, Geom> transform(
      m, "GeomTransform",
      "Carries one geom (placeable, in no space, on no body) posed in the transform's frame; the transform "
      "holds it.",
      gcSupport());
  transform
      .def(py::init([](Space *space) {
             dSpaceID s = parentArg(space, "dCreateGeomTransform");
             TransformGeom *t = adoptGeom<TransformGeom>(dCreateGeomTransform(s), space);
             // Keeps the C transform from destroying the carried geom, whose Python object decides
             // when it goes.
             dGeomTransformSetCleanup(t->id, 0);
             return t;
           }),
           py::arg("space") = nullptr)
      .def_property(
          "geom",
          [](TransformGeom &t) { return geomObject(dGeomTransformGetGeom(t.get())); },
          [](TransformGeom &t, py::object obj) {
            dGeomID tid = t.get();
            checkGeomUnlocked(tid, "dGeomTransformSetGeom");
            Geom *g = nullptr;
            if (!obj.is_none()) {
              if (!py::isinstance<Geom>(obj)) throw py::type_error("expected a kyn geom or None");
              g = obj.cast<Geom *>();
              dGeomID gid = g->get();
              if (g == &t) fail("Bad argument(s) in %s()", "dGeomTransformSetGeom");
              // A geom already held by this transform passes, so setting the same one again is
              // accepted. One held by a space or by another transform has to be taken out of there
              // first.
              if (g->owner && g->owner != &t) fail("Bad argument(s) in %s()", "dGeomTransformSetGeom");
              if (dGeomGetSpace(gid) || dGeomGetBody(gid)) fail("Bad argument(s) in %s()", "dGeomTransformSetGeom");
            }
            dGeomTransformSetGeom(tid, g ? g->id : nullptr);
            // Dropping the old geom may give up a reference to the transform, so one is held here
            // until the setter is done.
            py::object self = py::cast(&t, py::return_value_policy::reference);
            // A copy, because drop() changes the list being walked. Going from A to B drops A and
            // adopts B; setting A again drops and adopts nothing; None only drops.
            std::vector<Handle *> old(t.handles);
            for (Handle *h : old)
              if (h != g) t.drop(h);
            if (g && g->owner != &t) t.adopt(g, obj, self);
          })
      .def_property(
          "info", [](TransformGeom &t) { return dGeomTransformGetInfo(t.get()) != 0; },
          [](TransformGeom &t, bool on) { dGeomTransformSetInfo(t.get(), on); },
          "When set, contacts name the transform instead of the carried geom.");
  adoptOnInit<TransformGeom>(transform);

  py::class_<PlaneGeom, Geom> plane(m, "Plane", "The half-space n . p <= d (not placeable).", gcSupport());
  plane
      .def(py::init([](Space *space, py::object normal, dReal d) {
             dReal n[3];
             readVector(normal, n, 3, "dCreatePlane");
             checkFinite(d, "dCreatePlane");
             // A zero normal defines no plane. Other normals are scaled to unit length by the
             // library and d with them, so normal (0, 0, 2) with d = 4 is stored, and returned by
             // params, as (0, 0, 1, 2).
             if (n[0] == 0 && n[1] == 0 && n[2] == 0) fail("Bad argument(s) in %s()", "dCreatePlane");
             dSpaceID s = parentArg(space, "dCreatePlane");
             return adoptGeom<PlaneGeom>(dCreatePlane(s, n[0], n[1], n[2], d), space);
           }),
           py::arg("space") = nullptr, py::arg("normal") = py::make_tuple(0, 0, 1), py::arg("d") = 0.0f)
      .def_property_readonly("params",
                             [](PlaneGeom &g) {
                               dVector4 r;
                               dGeomPlaneGetParams(g.get(), r);
                               return py::make_tuple(r[0], r[1], r[2], r[3]);
                             })
      .def("point_depth", [](PlaneGeom &g, py::object p) {
        dReal v[3];
        readVector(p, v, 3, "dGeomPlanePointDepth");
        // Depth is d - n . p, positive below the surface: for the default plane, (0, 0, -2) gives
        // 2.
        return dGeomPlanePointDepth(g.get(), v[0], v[1], v[2]);
      });
  adoptOnInit<PlaneGeom>(plane);

  // ---- Spaces -----------------------------------------------------------------------------------------------------
  py::class_<Space, Geom>(m, "Space", "Base of the space kinds: a container of geoms that finds candidate pairs.",
                         gcSupport())
      .def("add",
           [](Space &s, Geom &g) {
             dSpaceID sid = s.sid();
             dGeomID gid = g.get();
             if (dGeomGetSpace(gid)) fail("geom is already in a space in %s()", "dSpaceAdd");
             if (g.owner) fail("Bad argument(s) in %s()", "dSpaceAdd");  // carried by a transform
             // A space is itself a geom, so it could be passed to its own add; this stops it from
             // becoming its own parent.
             if (gid == reinterpret_cast<dGeomID>(sid)) fail("Bad argument(s) in %s()", "dSpaceAdd");
             if (s.locked) fail("invalid operation for locked space in %s()", "dSpaceAdd");
             dSpaceAdd(sid, gid);
             // Adopted only after the C call, so a refused add leaves the ownership as it was.
             s.adopt(&g, py::cast(&g, py::return_value_policy::reference),
                     py::cast(&s, py::return_value_policy::reference));
           })
      .def("remove",
           [](Space &s, Geom &g) {
             py::object self = py::cast(&s, py::return_value_policy::reference);  // outlives the drop
             dSpaceID sid = s.sid();
             dGeomID gid = g.get();
             if (!dSpaceQuery(sid, gid)) fail("object is not in this space in %s()", "dSpaceRemove");
             if (s.locked) fail("invalid operation for locked space in %s()", "dSpaceRemove");
             // Leaves the C space before the owner lets go, since the drop may give up a reference
             // that kept the geom alive.
             dSpaceRemove(sid, gid);
             if (g.owner == &s) s.drop(&g);
           })
      .def("__contains__", [](Space &s, Geom &g) { return g.alive() && dSpaceQuery(s.sid(), g.id) != 0; })
      .def("__len__", [](Space &s) { return dSpaceGetNumGeoms(s.sid()); })
      .def_property_readonly("geoms",
                             [](Space &s) {
                               dSpaceID sid = s.sid();
                               py::list out;
                               const int n = dSpaceGetNumGeoms(sid);
                               // During a collision a released geom stays in the C space until its
                               // queued destroy runs; it shows up here as None and still counts in
                               // len().
                               for (int i = 0; i < n; ++i) out.append(geomObject(dSpaceGetGeom(sid, i)));
                               return out;
                             })
      .def_property(
          "sublevel", [](Space &s) { return dSpaceGetSublevel(s.sid()); },
          [](Space &s, int level) { dSpaceSetSublevel(s.sid(), level); })
      .def(
          "collide",
          [](Space &s, py::function callback) {
            NearCall call{callback, nullptr};
            {
              // The inner block ends the scope before the error is looked at, so locks are off and
              // queued destroys done by the time the exception reaches Python. Only s is locked,
              // as geoms in spaces inside it are found through their parents. Such a space is
              // handed to the callback as one geom.
              CollideScope scope({&s});
              dSpaceCollide(s.sid(), &call, pythonNear);
            }
            if (call.error) std::rethrow_exception(call.error);
          },
          py::arg("callback"), "Call callback(g1, g2) for every candidate pair of the space's own geoms.")
      .def(
          "make_contacts",
          [](Space &s, World &w, JointGroup *g, const dSurfaceParameters &surface, int maxContacts,
             bool skipConnected) {
            dSpaceID sid = s.sid();
            dWorldID wid = w.get();
            dJointGroupID gid = g ? g->get() : nullptr;
            if (g) w.noteGroup(g);
            // One buffer kept between calls to save the allocation. The walk never enters Python,
            // so no second make_contacts can start while it is in use.
            static std::vector<dContactGeom> buffer;
            buffer.resize(contactRoom(maxContacts, "dCollide"));
            FastCall call{wid, gid, surface, maxContacts, skipConnected, 0, nullptr, &buffer};
            // No CollideScope is needed, because no Python code runs during the walk that could
            // move or release a geom.
            fastCollideTree(sid, call);
            // Raised only now that the library has returned. Joints already made for other pairs
            // are not taken back.
            if (call.error) fail(call.error, "dJointAttach");
            return call.made;
          },
          py::arg("world"), py::arg("group"), py::arg("surface"), py::arg("max_contacts") = 4,
          py::arg("skip_connected") = true,
          "Collide the space (and the spaces inside it) and make a contact joint with the given surface for "
          "every contact point, attached to the two geoms' bodies, without calling back into Python. Pairs of "
          "bodies joined by a non-contact joint are skipped when skip_connected is set, and rays (queries, "
          "whose hits are distances) always. Returns the number of contacts made.");

  py::class_<ConvexGeom, Geom> convex(m, "Convex",
                                      "A convex polyhedron: planes (a, b, c, d) with unit outward normals, points "
                                      "(x, y, z), and per plane the indices of its polygon, counter-clockwise "
                                      "seen from outside.",
                                      gcSupport());
  convex
      .def(py::init([](Space *space, py::object planes, py::object points, py::object polygons) {
             // Held by shared_ptr from the start, because the C geom stores the addresses of these
             // arrays and they must not move afterwards.
             auto data = std::make_shared<ConvexData>(planes, points, polygons, "dCreateConvex");
             dSpaceID s = parentArg(space, "dCreateConvex");
             ConvexGeom *g = adoptGeom<ConvexGeom>(dCreateConvex(s, data->planes.data(), data->planeCount,
                                                                 data->points.data(), data->pointCount,
                                                                 data->polygons.data()),
                                                   space);
             // Has to come before checkedNew, which may delete g: the release then keeps the
             // arrays until the C geom is destroyed.
             g->data = data;
             return checkedNew(g);
           }),
           py::arg("space") = nullptr, py::arg("planes"), py::arg("points"), py::arg("polygons"))
      .def(
          "set",
          [](ConvexGeom &g, py::object planes, py::object points, py::object polygons) {
            dGeomID id = g.get();
            checkGeomUnlocked(id, "dGeomSetConvex");
            auto data = std::make_shared<ConvexData>(planes, points, polygons, "dGeomSetConvex");
            dGeomSetConvex(id, data->planes.data(), data->planeCount, data->points.data(), data->pointCount,
                           data->polygons.data());
            g.data = data;  // the old arrays go only now
            // The geom's bounds still describe the old polyhedron, so it is marked as moved to
            // have them computed anew.
            dGeomMoved(id);
            // Unlike in the constructor, a warning here undoes nothing: the new polyhedron is
            // already in place when it is raised.
            raisePendingWarning();
          },
          py::arg("planes"), py::arg("points"), py::arg("polygons"), "Replace the polyhedron.");
  adoptOnInit<ConvexGeom>(convex);

  py::class_<TriMeshData>(m, "TriMeshData",
                          "A triangle mesh: vertices (x, y, z) and triangles of three vertex indices, copied. "
                          "Triangles collide on the side their normal (v1 - v0) x (v2 - v0) points to.")
      .def(py::init([](py::object vertices, py::object triangles) { return TriMeshData{buildMesh(vertices, triangles)}; }),
           py::arg("vertices"), py::arg("triangles"))
      .def("preprocess", [](TriMeshData &d) { dGeomTriMeshDataPreprocess(d.record->id); },
           "Decide which triangle produces the contacts of each shared edge and vertex.")
      .def_property_readonly("triangle_count", [](TriMeshData &d) { return d.record->indices.size() / 3; });

  py::class_<TriMeshGeom, Geom> trimesh(m, "TriMesh", "A placeable geom over triangle mesh data (kept alive by it).",
                                        gcSupport());
  trimesh
      .def(py::init([](Space *space, const TriMeshData &data) {
             dSpaceID s = parentArg(space, "dCreateTriMesh");
             // The three null arguments are the library's optional per-triangle callbacks, which
             // are not used. The geom takes its share of the record next, so the Python
             // TriMeshData may go away.
             auto *g = adoptGeom<TriMeshGeom>(dCreateTriMesh(s, data.record->id, nullptr, nullptr, nullptr), space);
             g->data = data.record;
             return g;
           }),
           py::arg("space") = nullptr, py::arg("data"))
      .def_property(
          "data", [](TriMeshGeom &g) {
            // After release the geom's share is null, so without this check a TriMeshData with no
            // record would be returned.
            g.check();
            return TriMeshData{g.data};
          },
          [](TriMeshGeom &g, const TriMeshData &data) {
            dGeomID id = g.get();
            checkGeomUnlocked(id, "dGeomTriMeshSetData");
            dGeomTriMeshSetData(id, data.record->id);
            g.data = data.record;  // the old mesh goes only now
          })
      .def_property_readonly("triangle_count", [](TriMeshGeom &g) { return dGeomTriMeshGetTriangleCount(g.get()); })
      .def(
          "triangle",
          [](TriMeshGeom &g, int index) {
            dGeomID id = g.get();
            // Negative indices are refused, not counted from the end as Python lists do.
            if (index < 0 || index >= dGeomTriMeshGetTriangleCount(id)) throw py::index_error();
            dVector3 a, b, c;
            dGeomTriMeshGetTriangle(id, index, &a, &b, &c);
            return py::make_tuple(vec3(a), vec3(b), vec3(c));
          },
          py::arg("index"), "The triangle's corners in world coordinates.");
  adoptOnInit<TriMeshGeom>(trimesh);

  py::class_<HeightfieldData>(m, "HeightfieldData",
                              "A terrain grid: heights[j][i] is sample i across the width (x) of row j across "
                              "the depth (z), height v * scale + offset along the geom's y axis; copied.")
      .def(py::init([](py::array_t<float, py::array::c_style | py::array::forcecast> heights, dReal width, dReal depth,
                       dReal scale, dReal offset, dReal thickness, bool wrap) {
             const char *fn = "dGeomHeightfieldDataBuildSingle";
             // The dimension count is tested first, since shape(1) is meaningless for a
             // one-dimensional array. Two samples each way are the least that form a cell.
             if (heights.ndim() != 2 || heights.shape(0) < 2 || heights.shape(1) < 2)
               fail("Bad argument(s) in %s()", fn);
             for (double v : {width, depth}) {
               // Width and depth must also be above zero, as they are divided into cells; scale,
               // offset and thickness need only be finite, so a negative scale passes and turns
               // the terrain upside down.
               checkFinite(v, fn);
               if (!(v > 0)) fail("Bad argument(s) in %s()", fn);
             }
             for (double v : {scale, offset, thickness}) checkFinite(v, fn);
             // The argument type makes pybind11 convert the input to contiguous row-major floats,
             // so it can be read flat: in an array of 2 rows and 3 columns, heights[1][2] is h[5].
             const float *h = heights.data();
             for (py::ssize_t k = 0; k < heights.size(); ++k) checkNotNaN(h[k], fn);
             auto rec = std::make_shared<HeightfieldRecord>();
             rec->id = dGeomHeightfieldDataCreate();
             // The 1 asks the library to copy the samples, so the array may go afterwards. Columns
             // run along the width and rows along the depth: shape (3, 5) with width 8 and depth 4
             // gives a spacing of 8 / 4 = 2 and 4 / 2 = 2.
             dGeomHeightfieldDataBuildSingle(rec->id, h, 1, width, depth, (int)heights.shape(1), (int)heights.shape(0),
                                             scale, offset, thickness, wrap);
             return HeightfieldData{rec};
           }),
           py::arg("heights"), py::arg("width"), py::arg("depth"), py::arg("scale") = 1.0f, py::arg("offset") = 0.0f,
           py::arg("thickness") = 1.0f, py::arg("wrap") = false);

  py::class_<HeightfieldGeom, Geom> heightfield(m, "Heightfield",
                                                "A terrain geom over heightfield data (kept alive by it); its up "
                                                "axis is the geom's y.",
                                                gcSupport());
  heightfield
      .def(py::init([](Space *space, const HeightfieldData &data, bool placeable) {
             dSpaceID s = parentArg(space, "dCreateHeightfield");
             auto *g = adoptGeom<HeightfieldGeom>(dCreateHeightfield(s, data.record->id, placeable), space);
             g->data = data.record;
             return g;
           }),
           py::arg("space") = nullptr, py::arg("data"), py::arg("placeable") = true)
      .def_property(
          "data",
          [](HeightfieldGeom &g) {
            g.check();
            return HeightfieldData{g.data};
          },
          [](HeightfieldGeom &g, const HeightfieldData &data) {
            dGeomID id = g.get();
            checkGeomUnlocked(id, "dGeomHeightfieldSetHeightfieldData");
            // The C geom is switched to the new data before the assignment below, which may
            // destroy the old record.
            dGeomHeightfieldSetHeightfieldData(id, data.record->id);
            g.data = data.record;
          });
  adoptOnInit<HeightfieldGeom>(heightfield);

  py::class_<SimpleSpace, Space> simple(m, "SimpleSpace", "A space that tests every pair.", gcSupport());
  simple.def(py::init([](Space *parent) { return makeSpace<SimpleSpace>(parent, dSimpleSpaceCreate); }),
             py::arg("parent") = nullptr);
  adoptOnInit<SimpleSpace>(simple);

  py::class_<HashSpace, Space> hash(m, "HashSpace", "A multi-resolution hash space.", gcSupport());
  hash.def(py::init([](Space *parent) { return makeSpace<HashSpace>(parent, dHashSpaceCreate); }),
           py::arg("parent") = nullptr)
      .def_property(
          "levels",
          [](HashSpace &s) {
            // The levels are powers of two for the cell sizes: (-3, 10) covers cells from 0.125 to
            // 1024.
            int lo, hi;
            dHashSpaceGetLevels(s.sid(), &lo, &hi);
            return py::make_tuple(lo, hi);
          },
          [](HashSpace &s, std::pair<int, int> l) { dHashSpaceSetLevels(s.sid(), l.first, l.second); });
  adoptOnInit<HashSpace>(hash);

  m.def(
      "collide",
      [](Geom &a, Geom &b, int maxContacts) {
        dGeomID ga = a.get(), gb = b.get();
        // Contacts exist only between plain geoms; pairs involving spaces go through
        // space_collide2.
        if (dGeomIsSpace(ga) || dGeomIsSpace(gb)) throw py::type_error("collide() takes two geoms, not spaces");
        std::vector<dContactGeom> buf(contactRoom(maxContacts, "dCollide"));
        const int n = dCollide(ga, gb, maxContacts, buf.data(), sizeof(dContactGeom));
        py::list out;
        for (int i = 0; i < n; ++i) {
          ContactPoint p;
          p.c = buf[i];
          // Taken from the contact, not from a and b, because a contact on a transform names the
          // carried geom unless its info flag is set. No contact gives an empty list.
          p.g1 = geomObject(buf[i].g1);
          p.g2 = geomObject(buf[i].g2);
          out.append(py::cast(std::move(p)));
        }
        return out;
      },
      py::arg("g1"), py::arg("g2"), py::arg("max_contacts") = 1,
      "Contact points between two geoms (normals point from g2 towards g1).");

  m.def(
      "space_collide2",
      [](Geom &a, Geom &b, py::function callback) {
        std::vector<Space *> spaces;
        for (Geom *g : {&a, &b}) {
          // Both arguments are checked before a lock is taken, which lets the bare ids be used
          // below. Plain geoms need no lock of their own. If the same space is passed twice, it is
          // locked twice and unlocked twice.
          g->get();
          if (auto *s = dynamic_cast<Space *>(g)) spaces.push_back(s);
        }
        NearCall call{callback, nullptr};
        {
          CollideScope scope(spaces);
          dSpaceCollide2(a.id, b.id, &call, pythonNear);
        }
        if (call.error) std::rethrow_exception(call.error);
      },
      py::arg("o1"), py::arg("o2"), py::arg("callback"),
      "Call callback(g1, g2) for every candidate pair between o1 and o2 (geoms or spaces).");

  py::class_<SweepAndPruneSpace, Space> sap(m, "SweepAndPruneSpace",
                                            "A sweep-and-prune space sorting along the first axis of axisorder.",
                                            gcSupport());
  sap.def(py::init([](Space *parent, int axes) {
            // The order is packed as three two-bit axis numbers, 0 to 2, lowest bits first. X, Y,
            // Z is 0 + 1 * 4 + 2 * 16 = 36 and passes; 12 has a 3 in its second field and is
            // refused, as is a value beyond six bits.
            for (int k = 0; k < 3; ++k)
              if (((axes >> (2 * k)) & 3) == 3 || axes < 0 || axes > 63)
                fail("Bad argument(s) in %s()", "dSweepAndPruneSpaceCreate");
            dSpaceID ps = parentArg(parent, "dSweepAndPruneSpaceCreate");
            dSpaceID s = dSweepAndPruneSpaceCreate(ps, axes);
            dSpaceSetCleanup(s, 0);
            return adoptGeom<SweepAndPruneSpace>(reinterpret_cast<dGeomID>(s), parent);
          }),
          py::arg("parent") = nullptr, py::arg("axes") = (int)dSAP_AXES_XYZ);
  adoptOnInit<SweepAndPruneSpace>(sap);

  py::class_<QuadTreeSpace, Space> quad(m, "QuadTreeSpace",
                                        "A quadtree space over the rectangle center +- extents in x and y.",
                                        gcSupport());
  quad.def(py::init([](Space *parent, py::object center, py::object extents, int depth) {
             // The library's vectors have four components and readVector fills three, so the last
             // is zeroed here.
             dVector3 c = {0, 0, 0, 0}, e = {0, 0, 0, 0};
             readVector(center, c, 3, "dQuadTreeSpaceCreate");
             readVector(extents, e, 3, "dQuadTreeSpaceCreate");
             // Bounded because the tree is allocated in full and grows fourfold per level:
             // (4^(depth + 1) - 1) / 3 blocks, which is 341 at depth 4 and 1398101 at depth 10.
             if (depth < 0 || depth > 10) fail("Bad argument(s) in %s()", "dQuadTreeSpaceCreate");
             dSpaceID ps = parentArg(parent, "dQuadTreeSpaceCreate");
             dSpaceID s = dQuadTreeSpaceCreate(ps, c, e, depth);
             dSpaceSetCleanup(s, 0);
             return adoptGeom<QuadTreeSpace>(reinterpret_cast<dGeomID>(s), parent);
           }),
           py::arg("parent") = nullptr, py::arg("center") = py::make_tuple(0, 0, 0),
           py::arg("extents") = py::make_tuple(10, 10, 10), py::arg("depth") = 4);
  adoptOnInit<QuadTreeSpace>(quad);

  const std::pair<const char *, int> saps[] = {{"SAP_AXES_XYZ", dSAP_AXES_XYZ}, {"SAP_AXES_XZY", dSAP_AXES_XZY},
                                               {"SAP_AXES_YXZ", dSAP_AXES_YXZ}, {"SAP_AXES_YZX", dSAP_AXES_YZX},
                                               {"SAP_AXES_ZXY", dSAP_AXES_ZXY}, {"SAP_AXES_ZYX", dSAP_AXES_ZYX}};
  for (const auto &c : saps) m.attr(c.first) = c.second;

  // The same numbers that class_id returns, so the host can tell geoms apart by comparing the two.
  const std::pair<const char *, int> classes[] = {{"SphereClass", dSphereClass},   {"BoxClass", dBoxClass},
                                                  {"CapsuleClass", dCapsuleClass}, {"PlaneClass", dPlaneClass},
                                                  {"ConvexClass", dConvexClass},
                                                  {"CylinderClass", dCylinderClass},
                                                  {"RayClass", dRayClass},
                                                  {"GeomTransformClass", dGeomTransformClass},
                                                  {"TriMeshClass", dTriMeshClass},
                                                  {"HeightfieldClass", dHeightfieldClass},
                                                  {"SimpleSpaceClass", dSimpleSpaceClass},
                                                  {"HashSpaceClass", dHashSpaceClass},
                                                  {"SweepAndPruneSpaceClass", dSweepAndPruneSpaceClass},
                                                  {"QuadTreeSpaceClass", dQuadTreeSpaceClass}};
  for (const auto &c : classes) m.attr(c.first) = c.second;
}

}  // namespace kynpy
