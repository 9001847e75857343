// The module kyn._kyn: library set-up, the routing of the library's reports into Python exceptions and
// warnings, the counting memory hooks, and the shared argument helpers.
#include "binding.h"

#include <cstdarg>
#include <cstring>

namespace kynpy {

namespace {

PyObject *g_error = nullptr;          // kyn.Error
PyObject *g_internalError = nullptr;  // kyn.InternalError
PyObject *g_releasedError = nullptr;  // kyn.ReleasedError
PyObject *g_warning = nullptr;        // kyn.KynWarning

// The pending warning exception (type, value, traceback) when Python refused a warning inside a report.
PyObject *g_pending[3] = {nullptr, nullptr, nullptr};

// Live blocks and bytes obtained through the memory hooks.
size_t g_blocks = 0;
size_t g_bytes = 0;

void *countingAlloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  ++g_blocks;
  g_bytes += size;
  return p;
}

void *countingRealloc(void *ptr, size_t oldsize, size_t newsize) {
  void *p = std::realloc(ptr, newsize ? newsize : 1);
  if (!ptr) ++g_blocks;
  g_bytes += newsize - oldsize;
  return p;
}

void countingFree(void *ptr, size_t size) {
  std::free(ptr);
  --g_blocks;
  g_bytes -= size;
}

std::string format(const char *msg, va_list ap) {
  char text[1000];
  std::vsnprintf(text, sizeof text, msg, ap);
  text[sizeof text - 1] = 0;
  return text;
}

// dError and dDebug never return to the code that reported: the handler leaves by throwing. The library is
// C++ built with unwind tables, its checks run before the function changes anything, and no library frame
// between the report and the binding is a destructor or otherwise noexcept, so the exception unwinds
// through ordinary frames to the binding function that called in, where pybind11 turns it into kyn.Error.
void errorHandler(int num, const char *msg, va_list ap) { throw LibraryError{num, format(msg, ap)}; }

// Warnings return to the library, so the handler must not throw: the text goes to Python's warnings, and if a
// filter turned it into an exception that exception waits until the library call has returned.
void messageHandler(int num, const char *msg, va_list ap) {
  const std::string text = format(msg, ap);
  (void)num;
  if (PyErr_WarnEx(g_warning, text.c_str(), 1) < 0) {
    if (g_pending[0]) {
      PyErr_Clear();  // keep the first one
    } else {
      PyErr_Fetch(&g_pending[0], &g_pending[1], &g_pending[2]);
    }
  }
}

}  // namespace

[[noreturn]] void fail(const char *fmt, const char *function) {
  char text[300];
  std::snprintf(text, sizeof text, fmt, function);
  throw LibraryError{d_ERR_UASSERT, text};
}

void raisePendingWarning() {
  if (!g_pending[0]) return;
  PyErr_Restore(g_pending[0], g_pending[1], g_pending[2]);
  g_pending[0] = g_pending[1] = g_pending[2] = nullptr;
  throw py::error_already_set();
}

// A Python number (float, int, NumPy scalar) as a double; anything else raises TypeError.
static double number(py::handle h) {
  const double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

void readVector(py::handle seq, dReal *out, size_t n, const char *function) {
  if (!PySequence_Check(seq.ptr()) || PyUnicode_Check(seq.ptr()) || (size_t)PySequence_Size(seq.ptr()) != n)
    throw py::type_error("expected a sequence of " + std::to_string(n) + " numbers");
  py::sequence s = py::reinterpret_borrow<py::sequence>(seq);
  for (size_t i = 0; i < n; ++i) {
    const double v = number(s[i]);
    checkFinite(v, function);
    out[i] = (dReal)v;
  }
}

void readMatrix3(py::handle seq, dMatrix3 R, const char *function) {
  if (!PySequence_Check(seq.ptr()) || PyUnicode_Check(seq.ptr())) throw py::type_error("expected a 3x3 rotation");
  py::sequence s = py::reinterpret_borrow<py::sequence>(seq);
  std::memset(R, 0, sizeof(dMatrix3));
  if (py::len(s) == 9) {
    for (int i = 0; i < 9; ++i) {
      const double v = number(s[i]);
      checkFinite(v, function);
      R[4 * (i / 3) + i % 3] = (dReal)v;
    }
    return;
  }
  if (py::len(s) != 3) throw py::type_error("expected a 3x3 rotation");
  for (int i = 0; i < 3; ++i) readVector(s[i], R + 4 * i, 3, function);
}

py::tuple vec3(const dReal *v) { return py::make_tuple(v[0], v[1], v[2]); }
py::tuple quat(const dReal *q) { return py::make_tuple(q[0], q[1], q[2], q[3]); }
py::tuple mat3(const dReal *R) {
  return py::make_tuple(py::make_tuple(R[0], R[1], R[2]), py::make_tuple(R[4], R[5], R[6]),
                        py::make_tuple(R[8], R[9], R[10]));
}

// The Handle inside a Python object of the package, or null while its __init__ has not run.
static Handle *handleOf(PyObject *self) {
  auto *inst = reinterpret_cast<py::detail::instance *>(self);
  auto vh = inst->get_value_and_holder();
  if (!vh.instance_registered() || !vh.holder_constructed()) return nullptr;
  // Handle is the first base of every class bound here, so the object's address is the Handle's.
  return static_cast<Handle *>(vh.value_ptr());
}

py::custom_type_setup gcSupport() {
  return py::custom_type_setup([](PyHeapTypeObject *heap) {
    PyTypeObject *type = &heap->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject *self, visitproc visit, void *arg) -> int {
      Py_VISIT(Py_TYPE(self));
      Handle *h = handleOf(self);
      if (!h) return 0;
      Py_VISIT(h->keeper.ptr());
      Py_VISIT(h->keeper2.ptr());
      if (auto *o = dynamic_cast<Owner *>(h))
        for (const py::object &m : o->members) Py_VISIT(m.ptr());
      return 0;
    };
    type->tp_clear = [](PyObject *self) -> int {
      Handle *h = handleOf(self);
      if (!h) return 0;
      // A container releases its members; a member only lets go of its container.
      if (dynamic_cast<Owner *>(h)) {
        h->release();
      } else {
        py::object k = std::move(h->keeper), k2 = std::move(h->keeper2);
      }
      return 0;
    };
  });
}

void bindCore(py::module_ &m) {
  // Counting hooks first: every record the module ever makes goes through them.
  dSetAllocHandler(countingAlloc);
  dSetReallocHandler(countingRealloc);
  dSetFreeHandler(countingFree);
  dSetErrorHandler(errorHandler);
  dSetDebugHandler(errorHandler);
  dSetMessageHandler(messageHandler);
  dInitKYN2(0);

  py::object builtins = py::module_::import("builtins");
  g_error = PyErr_NewExceptionWithDoc("kyn.Error",
                                      "A use the library refuses; the text is the library's report.",
                                      PyExc_ValueError, nullptr);
  g_internalError = PyErr_NewExceptionWithDoc(
      "kyn.InternalError", "A failed internal check of the library; the world involved should be discarded.",
      g_error, nullptr);
  g_releasedError = PyErr_NewExceptionWithDoc(
      "kyn.ReleasedError", "Use of an object whose C record has been destroyed.", g_error, nullptr);
  g_warning = PyErr_NewExceptionWithDoc("kyn.KynWarning", "A warning reported by the library.",
                                        PyExc_UserWarning, nullptr);
  m.add_object("Error", py::handle(g_error));
  m.add_object("InternalError", py::handle(g_internalError));
  m.add_object("ReleasedError", py::handle(g_releasedError));
  m.add_object("KynWarning", py::handle(g_warning));

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const LibraryError &e) {
      PyObject *type = e.num == d_ERR_IASSERT ? g_internalError : g_error;
      py::object exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", e.text.c_str()));
      if (!exc) return;
      exc.attr("errnum") = e.num;
      PyErr_SetObject(type, exc.ptr());
    } catch (const ReleasedError &e) {
      PyErr_SetString(g_releasedError, e.text.c_str());
    }
  });

  m.def(
      "memory_in_use", []() { return py::make_tuple(g_blocks, g_bytes); },
      "(blocks, bytes) the library holds through its memory hooks.");
  m.def("configuration", []() { return std::string(dGetConfiguration()); });
  m.def(
      "set_random_seed", [](unsigned long seed) { dRandSetSeed(seed); }, py::arg("seed"),
      "Seed the library's random generator (the iterative stepper's row order).");
  m.def("get_random_seed", []() { return dRandGetSeed(); });

  m.attr("d_ERR_UNKNOWN") = (int)d_ERR_UNKNOWN;
  m.attr("d_ERR_IASSERT") = (int)d_ERR_IASSERT;
  m.attr("d_ERR_UASSERT") = (int)d_ERR_UASSERT;
  m.attr("d_ERR_LCP") = (int)d_ERR_LCP;
  m.attr("infinity") = (double)dInfinity;
  (void)builtins;
}

}  // namespace kynpy

PYBIND11_MODULE(_kyn, m) {
  m.doc() = "KYN rigid-body dynamics (compiled part of the kyn package)";
  kynpy::bindCore(m);
  kynpy::bindWorld(m);
  kynpy::bindJoints(m);
  kynpy::bindCollision(m);
  kynpy::bindBulk(m);
}
