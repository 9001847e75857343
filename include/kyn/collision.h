/* Geoms, offsets, collider dispatch and user geom classes; the primitive shapes and the geometric utilities. */
#ifndef KYN_COLLISION_H
#define KYN_COLLISION_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Contact records and collider functions ------------------------------------------------------------ */

/* One contact point between two geoms. */
typedef struct dContactGeom {
  dVector3 pos;    /* contact position, world frame (m) */
  dVector3 normal; /* unit normal, world frame, pointing from g2 towards g1: the way g1 moves to separate */
  dReal depth;     /* penetration along the normal (m), >= 0; for rays the distance along the ray */
  dGeomID g1, g2;  /* the two geoms, in the order the collider was given them */
  int side1, side2; /* feature index (triangle) on g1 / g2 for meshes and heightfields, -1 elsewhere */
} dContactGeom;

/* Collider flags word: the low 16 bits hold the room for contacts (>= 1); bit 31 asks only whether the geoms
   touch, so a collider may stop at the first contact; bits 16-30 belong to individual colliders. */
#define NUMC_MASK (0xffff)
#define CONTACTS_UNIMPORTANT (0x80000000)

/* Writes up to (flags & NUMC_MASK) contacts, the i-th at byte offset i*skip from contact, and returns their
   number. skip >= sizeof(dContactGeom). */
typedef int dColliderFn(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip);

/* Called by a space for every pair of geoms whose boxes overlap and whose bits allow it. */
typedef void dNearCallback(void *data, dGeomID o1, dGeomID o2);

/* ---- Geom classes ----------------------------------------------------------------------------------------- */

enum {
  dSphereClass = 0,
  dBoxClass,
  dCapsuleClass,
  dCylinderClass,
  dPlaneClass,
  dRayClass,
  dConvexClass,
  dGeomTransformClass,
  dTriMeshClass,
  dHeightfieldClass,

  dFirstSpaceClass,
  dSimpleSpaceClass = dFirstSpaceClass,
  dHashSpaceClass,
  dSweepAndPruneSpaceClass,
  dQuadTreeSpaceClass,
  dLastSpaceClass = dQuadTreeSpaceClass,

  dFirstUserClass,
  dLastUserClass = dFirstUserClass + 3,
  dGeomNumClasses
};

enum { dMaxUserClasses = 4 };

/* ---- Geoms: classification, user data, destruction ---------------------------------------------------- */

KYN_API void dGeomDestroy(dGeomID g);
KYN_API int dGeomGetClass(dGeomID g);
/* 1 when g is a space. */
KYN_API int dGeomIsSpace(dGeomID g);
/* The space that holds g, or null. */
KYN_API dSpaceID dGeomGetSpace(dGeomID g);
KYN_API void dGeomSetData(dGeomID g, void *data);
KYN_API void *dGeomGetData(dGeomID g);

/* Attach g to body b (null detaches it; a detached geom keeps its last world pose). g must be placeable. */
KYN_API void dGeomSetBody(dGeomID g, dBodyID b);
KYN_API dBodyID dGeomGetBody(dGeomID g);
/* The next geom on the same body; start from dBodyGetFirstGeom. */
KYN_API dGeomID dGeomGetBodyNext(dGeomID g);

/* ---- World pose (placeable geoms) ------------------------------------------------------------------------ */

/* On a body the body is moved so that the geom takes the given pose. Positions in m. */
KYN_API void dGeomSetPosition(dGeomID g, dReal x, dReal y, dReal z);
KYN_API void dGeomSetRotation(dGeomID g, const dMatrix3 R);
KYN_API void dGeomSetQuaternion(dGeomID g, const dQuaternion q);
/* Pointers into the current world pose, valid until the geom or its body changes. */
KYN_API const dReal *dGeomGetPosition(dGeomID g);
KYN_API void dGeomCopyPosition(dGeomID g, dVector3 pos);
KYN_API const dReal *dGeomGetRotation(dGeomID g);
/* Copies the nine rotation elements; the fourth element of each row of R is left as it was. */
KYN_API void dGeomCopyRotation(dGeomID g, dMatrix3 R);
KYN_API void dGeomGetQuaternion(dGeomID g, dQuaternion q);

/* ---- Offsets: the pose of a geom relative to its body ----------------------------------------------------- */

KYN_API void dGeomSetOffsetPosition(dGeomID g, dReal x, dReal y, dReal z);
KYN_API void dGeomSetOffsetRotation(dGeomID g, const dMatrix3 R);
KYN_API void dGeomSetOffsetQuaternion(dGeomID g, const dQuaternion q);
/* Choose the offset so that the geom's world pose takes the given value; the body stays where it is. */
KYN_API void dGeomSetOffsetWorldPosition(dGeomID g, dReal x, dReal y, dReal z);
KYN_API void dGeomSetOffsetWorldRotation(dGeomID g, const dMatrix3 R);
KYN_API void dGeomSetOffsetWorldQuaternion(dGeomID g, const dQuaternion q);
/* Drop the offset: the geom takes the body's pose. */
KYN_API void dGeomClearOffset(dGeomID g);
KYN_API int dGeomIsOffset(dGeomID g);
/* Without an offset: zero position, identity rotation, quaternion (1, 0, 0, 0). */
KYN_API const dReal *dGeomGetOffsetPosition(dGeomID g);
KYN_API void dGeomCopyOffsetPosition(dGeomID g, dVector3 pos);
KYN_API const dReal *dGeomGetOffsetRotation(dGeomID g);
KYN_API void dGeomCopyOffsetRotation(dGeomID g, dMatrix3 R);
KYN_API void dGeomGetOffsetQuaternion(dGeomID g, dQuaternion result);

/* ---- Bounding box, enable switch, category and collide bits -------------------------------------------- */

/* World AABB as (minx, maxx, miny, maxy, minz, maxz), brought up to date first. */
KYN_API void dGeomGetAABB(dGeomID g, dReal aabb[6]);
/* A disabled geom takes no part in space collision. Geoms start enabled. */
KYN_API void dGeomEnable(dGeomID g);
KYN_API void dGeomDisable(dGeomID g);
KYN_API int dGeomIsEnabled(dGeomID g);
/* Two geoms are paired by a space when either's collide bits meet the other's category bits. Both default
   to all ones. */
KYN_API void dGeomSetCategoryBits(dGeomID g, unsigned long bits);
KYN_API void dGeomSetCollideBits(dGeomID g, unsigned long bits);
KYN_API unsigned long dGeomGetCategoryBits(dGeomID g);
KYN_API unsigned long dGeomGetCollideBits(dGeomID g);
/* Declare that g's pose or size changed: its box and those of the spaces above it are recomputed lazily. */
KYN_API void dGeomMoved(dGeomID g);

/* ---- Collision -------------------------------------------------------------------------------------------- */

/* Contacts between o1 and o2 through the collider registered for their classes; 0 when there is none. */
KYN_API int dCollide(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip);
/* Install fn for classes (i, j) in both orders, replacing what was there. */
KYN_API void dSetColliderOverride(int i, int j, dColliderFn *fn);

/* ---- User geom classes ------------------------------------------------------------------------------------ */

typedef dColliderFn *dGetColliderFnFn(int num);
typedef void dGetAABBFn(dGeomID g, dReal aabb[6]);
typedef int dAABBTestFn(dGeomID o1, dGeomID o2, dReal aabb[6]);
typedef void dGeomDtorFn(dGeomID g);

typedef struct dGeomClass {
  int bytes;                  /* size of the zero-filled data block of each geom of the class, >= 0 */
  dGetColliderFnFn *collider; /* collider of this class against class num, or null */
  dGetAABBFn *aabb;           /* fills the world AABB of a geom of the class */
  dAABBTestFn *aabb_test;     /* optional: 0 rejects o2 (with box aabb) before the near callback */
  dGeomDtorFn *dtor;          /* optional: called before a geom's data block is released */
} dGeomClass;

/* Registers a class and returns its number, dFirstUserClass ... dLastUserClass. */
KYN_API int dCreateGeomClass(const dGeomClass *classptr);
/* A new placeable geom of a user class, in no space. */
KYN_API dGeomID dCreateGeom(int classnum);
KYN_API void *dGeomGetClassData(dGeomID g);

/* ---- Sphere, plane, capsule -------------------------------------------------------------------------------- */

KYN_API dGeomID dCreateSphere(dSpaceID space, dReal radius);
KYN_API void dGeomSphereSetRadius(dGeomID sphere, dReal radius);
KYN_API dReal dGeomSphereGetRadius(dGeomID sphere);
/* Depth of a world point inside the shape (m); negative outside. */
KYN_API dReal dGeomSpherePointDepth(dGeomID sphere, dReal x, dReal y, dReal z);

/* The half-space a*x + b*y + c*z <= d; (a, b, c) is stored normalised. Planes are not placeable. */
KYN_API dGeomID dCreatePlane(dSpaceID space, dReal a, dReal b, dReal c, dReal d);
KYN_API void dGeomPlaneSetParams(dGeomID plane, dReal a, dReal b, dReal c, dReal d);
KYN_API void dGeomPlaneGetParams(dGeomID plane, dVector4 result);
KYN_API dReal dGeomPlanePointDepth(dGeomID plane, dReal x, dReal y, dReal z);

/* A segment of length `length` along the local z axis, swept by a sphere of radius `radius`. */
KYN_API dGeomID dCreateCapsule(dSpaceID space, dReal radius, dReal length);
KYN_API void dGeomCapsuleSetParams(dGeomID capsule, dReal radius, dReal length);
KYN_API void dGeomCapsuleGetParams(dGeomID capsule, dReal *radius, dReal *length);
KYN_API dReal dGeomCapsulePointDepth(dGeomID capsule, dReal x, dReal y, dReal z);

/* ---- Box ------------------------------------------------------------------------------------------------- */

/* Full side lengths along the local axes (m). */
KYN_API dGeomID dCreateBox(dSpaceID space, dReal lx, dReal ly, dReal lz);
KYN_API void dGeomBoxSetLengths(dGeomID box, dReal lx, dReal ly, dReal lz);
KYN_API void dGeomBoxGetLengths(dGeomID box, dVector3 result);
KYN_API dReal dGeomBoxPointDepth(dGeomID box, dReal x, dReal y, dReal z);

/* Contacts between two boxes (centres, rotations, full sides). Writes pos and depth of each contact, the
   common normal (from box 1 towards box 2), the chosen axis' penetration and its number 1-15. */
KYN_API int dBoxBox(const dReal *p1, const dReal *R1, const dReal *side1, const dReal *p2, const dReal *R2,
                    const dReal *side2, dReal *normal, dReal *depth, int *return_code, int flags,
                    dContactGeom *contact, int skip);

/* ---- Convex polyhedron ------------------------------------------------------------------------------------ */

/* A convex polyhedron in its own frame, given by the host's arrays, which the geom references (nothing is
   copied: they must outlive the geom and stay unchanged). planes: planecount records (a, b, c, d), unit outward
   normal and offset, a*x + b*y + c*z = d on the face, the origin inside (d >= 0). points: pointcount records
   (x, y, z), three values each. polygons: per plane, in plane order, a vertex count (>= 3) and that many point
   indices, counter-clockwise seen from outside. The edges are derived. Missing arrays, no planes, a polygon of
   fewer than three vertices or a point index out of range are refused; a clockwise polygon or a plane not
   containing the origin only prints a warning. Placeable. Contacts against spheres, boxes, capsules, planes,
   rays, heightfields and other convexes. */
KYN_API dGeomID dCreateConvex(dSpaceID space, dReal *planes, unsigned int planecount, dReal *points,
                              unsigned int pointcount, unsigned int *polygons);
/* Replace the arrays (checked as at creation) and rebuild the edges. The geom is not marked moved: call
   dGeomMoved for its box to follow. */
KYN_API void dGeomSetConvex(dGeomID g, dReal *planes, unsigned int planecount, dReal *points,
                            unsigned int pointcount, unsigned int *polygons);

/* ---- Cylinder ------------------------------------------------------------------------------------------- */

/* A solid cylinder with flat caps: radius `radius` around the local z axis, `length` between the caps (m),
   centred on the geom's position. A radius or length of 0 makes the geom zero-sized (skipped by spaces). */
KYN_API dGeomID dCreateCylinder(dSpaceID space, dReal radius, dReal length);
KYN_API void dGeomCylinderSetParams(dGeomID cylinder, dReal radius, dReal length);
KYN_API void dGeomCylinderGetParams(dGeomID cylinder, dReal *radius, dReal *length);

/* ---- Ray ------------------------------------------------------------------------------------------------ */

/* A segment of `length` (m) from the geom's position along its local z axis, for picking and line-of-sight
   queries. Its contacts are hits: pos the hit point, depth the distance from the start, normal the surface
   normal facing the start (inwards when the ray starts inside the shape). New rays start at the origin and
   point along +z. */
KYN_API dGeomID dCreateRay(dSpaceID space, dReal length);
KYN_API void dGeomRaySetLength(dGeomID ray, dReal length);
KYN_API dReal dGeomRayGetLength(dGeomID ray);
/* Start point and direction (normalised; must not be zero). The ray's pose is set through dGeomSetRotation
   and dGeomSetPosition with a rotation whose third column is the direction, so a ray on a body moves its
   body. dGeomRayGet then returns exactly the start and the normalised direction given. */
KYN_API void dGeomRaySet(dGeomID ray, dReal px, dReal py, dReal pz, dReal dx, dReal dy, dReal dz);
KYN_API void dGeomRayGet(dGeomID ray, dVector3 start, dVector3 dir);
/* Hints for the triangle-mesh collider: stop at the first hit, ignore back faces, report only the closest
   hit. Nonzero sets a flag; all three start cleared. */
KYN_API void dGeomRaySetParams(dGeomID ray, int FirstContact, int BackfaceCull);
KYN_API void dGeomRayGetParams(dGeomID ray, int *FirstContact, int *BackfaceCull);
KYN_API void dGeomRaySetClosestHit(dGeomID ray, int closestHit);
KYN_API int dGeomRayGetClosestHit(dGeomID ray);

/* ---- Geom transform ------------------------------------------------------------------------------------- */

/* A placeable geom that carries one other geom, whose own position and rotation are read in the transform's
   frame: several transforms on one body give it several offset shapes. The carried geom must be placeable
   and in no space and on no body. */
KYN_API dGeomID dCreateGeomTransform(dSpaceID space);
/* Replaces the carried geom (null for none); with cleanup on the previous one is destroyed. Setting the geom
   already carried does nothing; a transform cannot carry itself or a transform that carries it. After moving
   the carried geom within the transform, call dGeomMoved on the transform so that its box follows. */
KYN_API void dGeomTransformSetGeom(dGeomID g, dGeomID obj);
KYN_API dGeomID dGeomTransformGetGeom(dGeomID g);
/* Nonzero: the transform destroys its carried geom when it is destroyed or the geom is replaced. Default 0. */
KYN_API void dGeomTransformSetCleanup(dGeomID g, int mode);
KYN_API int dGeomTransformGetCleanup(dGeomID g);
/* Nonzero: contacts name the transform instead of the carried geom. Default 0. */
KYN_API void dGeomTransformSetInfo(dGeomID g, int mode);
KYN_API int dGeomTransformGetInfo(dGeomID g);

/* ---- Heightfield ----------------------------------------------------------------------------------------- */

/* A terrain: a regular grid of height samples in the geom's frame, x across the width, y up, z across the depth,
   centred on the geom's origin (sample (i, j) at x = i * width / (widthSamples - 1) - width / 2, z likewise).
   The grid data is shared by any number of heightfield geoms and owned by the host, who destroys it after the
   last geom using it. A raw sample v stands for the height v * scale + offset; the thickness extends the
   geom's box below the lowest sample. With wrap on the grid repeats endlessly (period widthSamples - 1 and
   depthSamples - 1 samples); without it points beyond the edge read the edge's samples. */

/* Raw height of sample (x, z) for the callback form. */
typedef dReal dHeightfieldGetHeight(void *p_user_data, int x, int z);

KYN_API dHeightfieldDataID dGeomHeightfieldDataCreate(void);
/* Releases the copy of the samples the data owns, and the data. */
KYN_API void dGeomHeightfieldDataDestroy(dHeightfieldDataID d);
/* Heights from the callback. The height bounds are unlimited until dGeomHeightfieldDataSetBounds. */
KYN_API void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void *pUserData, dHeightfieldGetHeight *pCallback,
                                               dReal width, dReal depth, int widthSamples, int depthSamples,
                                               dReal scale, dReal offset, dReal thickness, int bWrap);
/* Heights from widthSamples * depthSamples samples, row-major (sample (i, j) at i + j * widthSamples): unsigned
   bytes, signed 16-bit integers, floats or doubles. With bCopyHeightData the samples are copied, else they are
   referenced and must stay valid (a change reaches the next collision; the bounds are not recomputed). The
   height bounds are computed from the finite samples. widthSamples and depthSamples are at least 2 and their
   product fits an int. */
KYN_API void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                           dReal width, dReal depth, int widthSamples, int depthSamples,
                                           dReal scale, dReal offset, dReal thickness, int bWrap);
KYN_API void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                            dReal width, dReal depth, int widthSamples, int depthSamples,
                                            dReal scale, dReal offset, dReal thickness, int bWrap);
KYN_API void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                             dReal width, dReal depth, int widthSamples, int depthSamples,
                                             dReal scale, dReal offset, dReal thickness, int bWrap);
KYN_API void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const void *pHeightData, int bCopyHeightData,
                                             dReal width, dReal depth, int widthSamples, int depthSamples,
                                             dReal scale, dReal offset, dReal thickness, int bWrap);
/* Raw height bounds of the box (scaled and offset; the minimum lowered by the thickness); NaN leaves a side
   unlimited. */
KYN_API void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dReal minHeight, dReal maxHeight);

/* A heightfield geom on the data, placeable only when bPlaceable is non-zero (else its frame is the world's).
   Contacts against spheres, boxes, capsules, cylinders, convexes, triangle meshes and rays (the nearest hit). */
KYN_API dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable);
KYN_API void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d);
KYN_API dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g);

/* ---- Geometric utilities ---------------------------------------------------------------------------------- */

/* Writes the infinite box (-inf, +inf, ...); the geom is not used. */
KYN_API void dInfiniteAABB(dGeomID geom, dReal aabb[6]);
/* Closest points cp1 on segment a1-a2 and cp2 on segment b1-b2. */
KYN_API void dClosestLineSegmentPoints(const dVector3 a1, const dVector3 a2, const dVector3 b1, const dVector3 b2,
                                       dVector3 cp1, dVector3 cp2);
/* 1 when the two solid boxes (centres, rotations, full sides) intersect or touch. */
KYN_API int dBoxTouchesBox(const dVector3 p1, const dMatrix3 R1, const dVector3 side1, const dVector3 p2,
                           const dMatrix3 R2, const dVector3 side2);

#ifdef __cplusplus
}
#endif

#endif
