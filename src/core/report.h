// The reporting macros every source of the library uses: internal assertions, argument checks and warnings,
// each carrying the reporting function and source names.
#ifndef KYN_SRC_CORE_REPORT_H
#define KYN_SRC_CORE_REPORT_H

#include <kyn/common.h>
#include <kyn/error.h>

namespace kyn {

// The name a source file's reports carry: its base name without directory or extension
// ("src/joints/hinge.cpp" -> "hinge"), computed at compile time so that an assertion's report costs nothing.
// Sources that were renamed keep the name their reports have always carried (the table below), so that a
// host matching on the texts sees the same ones.
struct SourceName {
  char name[64];
};

struct ReportName {
  const char *path;  // the end of the source's path, from its subsystem folder
  const char *name;  // the name its reports carry
};

constexpr ReportName kRenamedSources[] = {
    {"core/init.cpp", "kyninit"},          {"core/init.h", "kyninit"},
    {"core/random.cpp", "misc"},           {"math/matrix_compare.cpp", "misc"},
    {"math/vector.cpp", "kynmath"},        {"math/dense.cpp", "matrix"},
    {"math/dense.h", "matrix"},            {"math/dot.cpp", "fastdot"},
    {"math/ldlt.cpp", "fastldlt"},         {"math/lsolve.cpp", "fastlsolve"},
    {"math/ltsolve.cpp", "fastltsolve"},   {"math/test_matrix.cpp", "mat"},
    {"math/test_matrix.h", "mat"},         {"world/records.h", "objects"},
    {"world/object_list.cpp", "kyn"},      {"world/world.cpp", "kyn"},
    {"world/body.cpp", "kyn"},             {"core/arena.cpp", "util"},
    {"solver/islands.cpp", "util"},        {"solver/islands.h", "util"},
    {"solver/autodisable.cpp", "util"},    {"solver/integrator.cpp", "util"},
    {"solver/exact_stepper.cpp", "step"},  {"solver/exact_stepper.h", "step"},
    {"solver/fast_stepper.cpp", "stepfast"}, {"solver/fast_stepper.h", "stepfast"},
    {"solver/quick_stepper.cpp", "quickstep"}, {"solver/quick_stepper.h", "quickstep"},
    {"solver/dantzig.cpp", "lcp"},         {"solver/dantzig.h", "lcp"},
    {"collision/geom.cpp", "collision_kernel"}, {"collision/geom.h", "collision_kernel"},
    {"collision/dispatch.cpp", "collision_kernel"}, {"collision/dispatch.h", "collision_kernel"},
    {"collision/user_class.cpp", "collision_kernel"},
    {"collision/contact_geometry.cpp", "collision_util"}, {"collision/contact_geometry.h", "collision_util"},
    {"collision/spaces/space.cpp", "collision_space"}, {"collision/spaces/simple_space.cpp", "collision_space"},
    {"collision/spaces/hash_space.cpp", "collision_space"}, {"collision/spaces/collide2.cpp", "collision_space"},
    {"collision/spaces/space.h", "collision_space_internal"},
    {"collision/spaces/hash_space.h", "collision_space_internal"},
    {"collision/spaces/sap_space.cpp", "collision_sapspace"},
    {"collision/spaces/quadtree_space.cpp", "collision_quadtreespace"},
    {"joints/group.cpp", "joint"},         {"joints/limot.cpp", "joint"},
    {"joints/rows.cpp", "joint"},          {"joints/rows.h", "joint"},
    {"joints/limot.h", "joint"},           {"joints/frames.cpp", "joint"},
    {"joints/frames.h", "joint"},
    {"collision/shapes/cylinder_sphere.cpp", "collision_cylinder_sphere"},
    {"collision/shapes/cylinder_plane.cpp", "collision_cylinder_plane"},
    {"collision/shapes/cylinder_box.cpp", "collision_cylinder_box"},
    {"collision/transform.cpp", "collision_transform"},
    {"trimesh/mesh_data.cpp", "collision_trimesh_opcode"}, {"trimesh/trimesh.cpp", "collision_trimesh_opcode"},
    {"trimesh/collider_cache.cpp", "collision_trimesh_opcode"}, {"trimesh/mass.cpp", "collision_trimesh_opcode"},
    {"trimesh/sphere.cpp", "collision_trimesh_sphere"}, {"trimesh/box.cpp", "collision_trimesh_box"},
    {"trimesh/capsule.cpp", "collision_trimesh_ccylinder"}, {"trimesh/plane.cpp", "collision_trimesh_plane"},
    {"trimesh/trimesh_trimesh.cpp", "collision_trimesh_trimesh_new"},
    {"trimesh/contact_hash.cpp", "collision_trimesh_trimesh_new"},
    {"trimesh/ray.cpp", "collision_trimesh_ray"}, {"trimesh/cylinder.cpp", "collision_cylinder_trimesh"},
};

constexpr int textLength(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Whether `path` ends in "/" + `tail` (or is `tail`).
constexpr bool pathEndsWith(const char *path, const char *tail) {
  const int n = textLength(path), m = textLength(tail);
  if (m > n) return false;
  for (int i = 0; i < m; ++i)
    if (path[n - m + i] != tail[i] && !(path[n - m + i] == '\\' && tail[i] == '/')) return false;
  return n == m || path[n - m - 1] == '/' || path[n - m - 1] == '\\';
}

constexpr SourceName makeSourceName(const char *path) {
  SourceName out{};
  for (const ReportName &renamed : kRenamedSources) {
    if (pathEndsWith(path, renamed.path)) {
      int n = 0;
      for (const char *p = renamed.name; *p && n < 63; ++p) out.name[n++] = *p;
      out.name[n] = 0;
      return out;
    }
  }
  const char *start = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  int n = 0;
  for (const char *p = start; *p && *p != '.' && n < 63; ++p) out.name[n++] = *p;
  out.name[n] = 0;
  return out;
}

}  // namespace kyn

#if defined(__GNUC__)
#define dLIKELY(x) __builtin_expect(!!(x), 1)
#define dUNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define dLIKELY(x) (x)
#define dUNLIKELY(x) (x)
#endif

// Internal assertion: "assertion \"<expr>\" failed in <function>() [<source>]".
#define dIASSERT(expr)                                                                      \
  do {                                                                                      \
    if (dUNLIKELY(!(expr))) {                                                               \
      static constexpr ::kyn::SourceName kynSource_ = ::kyn::makeSourceName(__FILE__);      \
      dDebug(d_ERR_IASSERT, "assertion \"" #expr "\" failed in %s() [%s]", __func__,         \
             kynSource_.name);                                                              \
    }                                                                                       \
  } while (0)

// Argument check of a public function with its own text, which must end in " in %s()".
#define dUASSERT(expr, msg)                                        \
  do {                                                             \
    if (dUNLIKELY(!(expr))) dDebug(d_ERR_UASSERT, msg, __func__);  \
  } while (0)

// The most common argument check: "Bad argument(s) in <function>()".
#define dAASSERT(expr) dUASSERT(expr, "Bad argument(s) in %s()")

// Warning that continues: the text must end in " in %s() File %s Line %d".
#define dUWARN(msg)                                                                     \
  do {                                                                                  \
    static constexpr ::kyn::SourceName kynSource_ = ::kyn::makeSourceName(__FILE__);    \
    dMessage(d_ERR_UASSERT, msg, __func__, kynSource_.name, __LINE__);                  \
  } while (0)

#endif
