// The convex polyhedron geom (host planes, points and polygons; edges derived) and its colliders.
#ifndef KYN_SRC_COLLISION_SHAPES_CONVEX_H
#define KYN_SRC_COLLISION_SHAPES_CONVEX_H

#include <kyn/collision.h>

#include "collision/geom.h"

struct dxConvex : public dxGeom {
  struct edge {
    unsigned int first, second;  // point indices, first < second
  };

  dReal *planes;            // planecount (a, b, c, d): unit outward normal and offset, a x + b y + c z = d
  dReal *points;            // pointcount (x, y, z), three values each
  unsigned int *polygons;   // per plane: a count, then that many point indices, counter-clockwise from outside
  unsigned int planecount;
  unsigned int pointcount;
  unsigned int edgecount;
  edge *edges;              // unique edges of the polygons, owned
  unsigned int maxpolygon;  // largest vertex count of a polygon
  unsigned int *polygonStart;  // per plane: where its polygon (count first) starts in `polygons`, owned
  unsigned int edgecapacity;   // room of `edges`

  dxConvex(dSpaceID space, dReal *planes, unsigned int planecount, dReal *points, unsigned int pointcount,
           unsigned int *polygons);
  ~dxConvex() override;
  void computeAABB() override;

  // Takes new host arrays (checked as at creation) and rebuilds the edge list.
  void setData(dReal *planes, unsigned int planecount, dReal *points, unsigned int pointcount,
               unsigned int *polygons);

 private:
  void FillEdges();
  void freeEdges();
};

int dCollideConvexConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideSphereConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideConvexPlane(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideConvexBox(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideConvexCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);
int dCollideRayConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

// Depth of a world point inside the convex: the smallest distance to a face plane, negative outside.
dReal dxConvexPointDepth(const dxConvex *cvx, const dReal *point);

#endif
