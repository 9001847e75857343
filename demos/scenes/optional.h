// Stand-ins for interface functions that a build of the library may not declare yet (shapes and joints added
// after the demos were written). A call made where `using namespace demo::optional;` is in force reaches the
// library's function when its header declares it (an exact non-template match wins overload resolution), and
// otherwise this do-nothing template, whose result type says that the function is absent.
#pragma once

#include <type_traits>

#include <kyn/kyn.h>
#if __has_include(<kyn/collision_trimesh.h>)
#include <kyn/collision_trimesh.h>
#endif

namespace demo_optional {

struct Absent {};

#define DEMO_OPTIONAL(name) \
  template <class... Args>  \
  inline Absent name(Args...) { return {}; }

// Cylinder, ray and transform geoms.
DEMO_OPTIONAL(dCreateCylinder)
DEMO_OPTIONAL(dGeomCylinderGetParams)
DEMO_OPTIONAL(dCreateRay)
DEMO_OPTIONAL(dGeomRayGet)
DEMO_OPTIONAL(dGeomRayGetLength)
DEMO_OPTIONAL(dCreateGeomTransform)
DEMO_OPTIONAL(dGeomTransformSetGeom)
DEMO_OPTIONAL(dGeomTransformGetGeom)
DEMO_OPTIONAL(dGeomTransformSetCleanup)
// Convex polyhedra, heightfields, triangle meshes.
DEMO_OPTIONAL(dCreateConvex)
DEMO_OPTIONAL(dGeomHeightfieldDataCreate)
DEMO_OPTIONAL(dGeomHeightfieldDataDestroy)
DEMO_OPTIONAL(dGeomHeightfieldDataBuildSingle)
DEMO_OPTIONAL(dCreateHeightfield)
DEMO_OPTIONAL(dGeomTriMeshDataCreate)
DEMO_OPTIONAL(dGeomTriMeshDataDestroy)
DEMO_OPTIONAL(dGeomTriMeshDataBuildSingle)
DEMO_OPTIONAL(dCreateTriMesh)
DEMO_OPTIONAL(dGeomTriMeshGetTriangleCount)
DEMO_OPTIONAL(dGeomTriMeshGetTriangle)
// Hinge-2 joint.
DEMO_OPTIONAL(dJointCreateHinge2)
DEMO_OPTIONAL(dJointSetHinge2Anchor)
DEMO_OPTIONAL(dJointSetHinge2Axis1)
DEMO_OPTIONAL(dJointSetHinge2Axis2)
DEMO_OPTIONAL(dJointSetHinge2Axes)
DEMO_OPTIONAL(dJointSetHinge2Param)
DEMO_OPTIONAL(dJointGetHinge2Anchor)
DEMO_OPTIONAL(dJointGetHinge2Axis1)
DEMO_OPTIONAL(dJointGetHinge2Axis2)
DEMO_OPTIONAL(dJointGetHinge2Angle1)

#undef DEMO_OPTIONAL

template <class T>
constexpr bool present = !std::is_same_v<T, Absent>;

}  // namespace demo_optional

namespace demo {

// Which of the later pieces this build of the library has.
namespace have {
using namespace demo_optional;
constexpr bool cylinder = demo_optional::present<decltype(dCreateCylinder((dSpaceID) nullptr, dReal(1), dReal(1)))>;
constexpr bool ray = demo_optional::present<decltype(dCreateRay((dSpaceID) nullptr, dReal(1)))>;
constexpr bool transform = demo_optional::present<decltype(dCreateGeomTransform((dSpaceID) nullptr))>;
constexpr bool heightfield = demo_optional::present<decltype(dGeomHeightfieldDataCreate())>;
constexpr bool trimesh = demo_optional::present<decltype(dGeomTriMeshDataCreate())>;
constexpr bool hinge2 =
    demo_optional::present<decltype(dJointCreateHinge2((dWorldID) nullptr, (dJointGroupID) nullptr))>;
}  // namespace have

// f(args...) when `Have`, else `fallback`. f is a generic lambda, so its body is compiled only when the library
// has the piece it calls: write the calls on the lambda's own (auto) parameters.
template <bool Have, class R, class F, class... Args>
R callIf(R fallback, F &&f, Args... args) {
  if constexpr (Have)
    return f(args...);
  else
    return fallback;
}

}  // namespace demo
