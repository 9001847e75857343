// Bulk state: positions, quaternions and velocities of many bodies read into and written from float32 NumPy
// arrays in one call.
#include "binding.h"

#include <pybind11/numpy.h>

namespace kynpy {

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A fixed list of bodies, resolved once so that every bulk call is a plain loop over the records.
struct BodyArray {
  // bodies[i] and keep[i] are the same body, and i is also its row in the arrays. A body listed
  // twice keeps both places.
  std::vector<Body *> bodies;
  py::list keep;  // the Python objects, so the pointers above stay valid

  explicit BodyArray(py::iterable items) {
    for (py::handle h : items) {
      if (!py::isinstance<Body>(h)) throw py::type_error("BodyArray takes kyn.Body objects only");
      Body *b = h.cast<Body *>();
      b->check();
      bodies.push_back(b);
      keep.append(h);
    }
  }
  size_t size() const { return bodies.size(); }
  // keep holds the Python objects, not the C records: a body can be released while it is still
  // listed here. The ids are therefore checked again at the start of each bulk call.
  void checkAlive() const {
    for (Body *b : bodies) b->check();
  }
};

BodyArray resolve(py::object items) {
  // The copy shares the Python list with the caller's BodyArray, so the pointers stay valid for
  // the call.
  if (py::isinstance<BodyArray>(items)) return items.cast<BodyArray>();
  return BodyArray(items);
}

// The array to fill: `out` when it is a C-contiguous writeable float32 array of the right shape, else new.
py::array_t<float> target(py::object out, size_t n, size_t width) {
  if (out.is_none()) return py::array_t<float>({n, width});
  // Another dtype is refused instead of converted, because a conversion would fill a temporary
  // array that the caller never sees.
  if (!py::isinstance<py::array_t<float>>(out)) throw py::type_error("out must be a float32 array");
  auto a = out.cast<py::array_t<float>>();
  if (a.ndim() != 2 || (size_t)a.shape(0) != n || (size_t)a.shape(1) != width)
    throw py::value_error("out must have shape (" + std::to_string(n) + ", " + std::to_string(width) + ")");
  // read() steps through the memory with a plain pointer, which would miss the elements of a
  // strided view such as a column slice.
  if (!(a.flags() & py::array::c_style) || !a.writeable())
    throw py::value_error("out must be C-contiguous and writeable");
  // This is a new reference to the caller's own array, not a copy.
  return a;
}

// Get and Width are template arguments, so each instantiation is one loop for one kind of state.
// Get must point to at least Width values. All checks come before the first write, so an exception
// leaves out untouched.
template <const dReal *(*Get)(dBodyID), size_t Width>
py::array_t<float> read(const BodyArray &set, py::object out) {
  set.checkAlive();
  auto a = target(out, set.size(), Width);
  float *dst = a.mutable_data();
  for (Body *b : set.bodies) {
    const dReal *v = Get(b->id);
    for (size_t k = 0; k < Width; ++k) dst[k] = v[k];
    // Body i starts at element i * Width: with Width 3, body 2 fills elements 6 to 8.
    dst += Width;
  }
  return a;
}

// Lists, other dtypes and strided arrays are converted to contiguous float32; an array that
// already fits is used without a copy. ensure() clears the Python error on failure and returns an
// empty handle, hence the explicit TypeError.
FloatArray source(py::object values, size_t n, size_t width, const char *function) {
  FloatArray a = FloatArray::ensure(values);
  if (!a) throw py::type_error("expected an array of numbers");
  if (a.ndim() != 2 || (size_t)a.shape(0) != n || (size_t)a.shape(1) != width)
    throw py::value_error("values must have shape (" + std::to_string(n) + ", " + std::to_string(width) + ")");
  const float *v = a.data();
  // Checking after the conversion also catches a double such as 1e300, which becomes infinite as a
  // float.
  for (size_t i = 0; i < n * width; ++i) checkFinite(v[i], function);
  return a;
}

void setPositions(const BodyArray &set, py::object values) {
  set.checkAlive();
  FloatArray a = source(values, set.size(), 3, "dBodySetPosition");
  const float *v = a.data();
  // A pass of its own, so that a locked geom on the last body raises before the first body has
  // moved.
  for (Body *b : set.bodies) checkBodyGeomsUnlocked(b->id, "dBodySetPosition");
  // For a body listed twice, the later row wins.
  for (Body *b : set.bodies) {
    dBodySetPosition(b->id, v[0], v[1], v[2]);
    v += 3;
  }
}

void setQuaternions(const BodyArray &set, py::object values) {
  set.checkAlive();
  FloatArray a = source(values, set.size(), 4, "dBodySetQuaternion");
  const float *v = a.data();
  for (size_t i = 0; i < set.size(); ++i) {
    const float *q = v + 4 * i;
    // Four zeros describe no rotation. Other lengths are passed on as given.
    if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) fail("Bad argument(s) in %s()", "dBodySetQuaternion");
    checkBodyGeomsUnlocked(set.bodies[i]->id, "dBodySetQuaternion");
  }
  for (Body *b : set.bodies) {
    // Copied element by element because the library takes dReal values, whatever the precision of
    // the array.
    dQuaternion q = {v[0], v[1], v[2], v[3]};
    dBodySetQuaternion(b->id, q);
    v += 4;
  }
}

// Unlike the position and quaternion setters, this needs no lock check, since a new velocity does
// not move the geoms. function only names the call in error messages.
template <void (*Set)(dBodyID, dReal, dReal, dReal)>
void setVelocities(const BodyArray &set, py::object values, const char *function) {
  set.checkAlive();
  FloatArray a = source(values, set.size(), 3, function);
  const float *v = a.data();
  for (Body *b : set.bodies) {
    Set(b->id, v[0], v[1], v[2]);
    v += 3;
  }
}

}  // namespace

void bindBulk(py::module_ &m) {
  py::class_<BodyArray>(m, "BodyArray",
                        "A fixed list of bodies whose state is read and written as (N, 3) and (N, 4) float32 "
                        "arrays in one call.")
      .def(py::init<py::iterable>(), py::arg("bodies"))
      .def("__len__", &BodyArray::size)
      .def("__getitem__",
           [](const BodyArray &s, long i) {
             // Negative indices count from the end: with 5 bodies, -1 becomes 4, while -6 becomes
             // -1 and raises IndexError. That exception also ends a Python for loop, which indexes
             // from 0 upwards because the class defines no __iter__.
             if (i < 0) i += (long)s.size();
             if (i < 0 || (size_t)i >= s.size()) throw py::index_error();
             return s.keep[(size_t)i];
           })
      .def("positions", read<dBodyGetPosition, 3>, py::arg("out") = py::none(), "(N, 3) positions.")
      .def("quaternions", read<dBodyGetQuaternion, 4>, py::arg("out") = py::none(), "(N, 4) quaternions (w, x, y, z).")
      .def("linear_velocities", read<dBodyGetLinearVel, 3>, py::arg("out") = py::none())
      .def("angular_velocities", read<dBodyGetAngularVel, 3>, py::arg("out") = py::none())
      .def("set_positions", setPositions, py::arg("values"))
      .def("set_quaternions", setQuaternions, py::arg("values"))
      .def(
          "set_linear_velocities",
          [](const BodyArray &s, py::object v) { setVelocities<dBodySetLinearVel>(s, v, "dBodySetLinearVel"); },
          py::arg("values"))
      .def(
          "set_angular_velocities",
          [](const BodyArray &s, py::object v) { setVelocities<dBodySetAngularVel>(s, v, "dBodySetAngularVel"); },
          py::arg("values"));

  // The same on a plain sequence of bodies (resolved on every call).
  m.def("get_positions", [](py::object b, py::object out) { return read<dBodyGetPosition, 3>(resolve(b), out); },
        py::arg("bodies"), py::arg("out") = py::none());
  m.def("get_quaternions",
        [](py::object b, py::object out) { return read<dBodyGetQuaternion, 4>(resolve(b), out); }, py::arg("bodies"),
        py::arg("out") = py::none());
  m.def("get_linear_velocities",
        [](py::object b, py::object out) { return read<dBodyGetLinearVel, 3>(resolve(b), out); }, py::arg("bodies"),
        py::arg("out") = py::none());
  m.def("get_angular_velocities",
        [](py::object b, py::object out) { return read<dBodyGetAngularVel, 3>(resolve(b), out); },
        py::arg("bodies"), py::arg("out") = py::none());
  // resolve() runs first, so a wrong or released body raises before the values are looked at. Its
  // temporary BodyArray lives until the call returns.
  m.def("set_positions", [](py::object b, py::object v) { setPositions(resolve(b), v); }, py::arg("bodies"),
        py::arg("values"));
  m.def("set_quaternions", [](py::object b, py::object v) { setQuaternions(resolve(b), v); }, py::arg("bodies"),
        py::arg("values"));
  m.def(
      "set_linear_velocities",
      [](py::object b, py::object v) { setVelocities<dBodySetLinearVel>(resolve(b), v, "dBodySetLinearVel"); },
      py::arg("bodies"), py::arg("values"));
  m.def(
      "set_angular_velocities",
      [](py::object b, py::object v) { setVelocities<dBodySetAngularVel>(resolve(b), v, "dBodySetAngularVel"); },
      py::arg("bodies"), py::arg("values"));
}

}  // namespace kynpy
