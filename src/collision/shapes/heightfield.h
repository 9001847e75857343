// The heightfield: shared grid data (samples of four types or a height callback) and the terrain geom with its
// collider, which turns the cells under the other geom into planes and grid vertices.
#ifndef KYN_SRC_COLLISION_SHAPES_HEIGHTFIELD_H
#define KYN_SRC_COLLISION_SHAPES_HEIGHTFIELD_H

#include <cstddef>
#include <vector>

#include <kyn/collision.h>

#include "collision/geom.h"
#include "core/array.h"

struct dxPlane;
struct dxRay;

struct dxHeightfieldData {
  dReal m_fWidth, m_fDepth;              // extent of the grid along local x and z
  dReal m_fSampleWidth, m_fSampleDepth;  // spacing of the samples
  dReal m_fSampleZXAspect;               // sample depth / sample width
  dReal m_fInvSampleWidth, m_fInvSampleDepth;
  dReal m_fHalfWidth, m_fHalfDepth;
  dReal m_fMinHeight, m_fMaxHeight;  // height bounds of the box (the minimum lowered by the thickness)
  dReal m_fThickness;
  dReal m_fScale, m_fOffset;  // a raw sample v is the height v * scale + offset
  int m_nWidthSamples, m_nDepthSamples;
  int m_bCopyHeightData;  // the record owns the samples
  int m_bWrapMode;        // the grid repeats endlessly in x and z
  int m_nGetHeightMode;   // 0 callback, 1 unsigned bytes, 2 signed shorts, 3 floats, 4 doubles
  const void *m_pHeightData;  // samples, row-major: (i, j) at i + j * widthSamples
  void *m_pUserData;
  dContactGeom m_contacts[10];  // scratch of the plane collisions
  dHeightfieldGetHeight *m_pGetHeightCallback;

  void SetData(int nWidthSamples, int nDepthSamples, dReal fWidth, dReal fDepth, dReal fScale, dReal fOffset,
               dReal fThickness, int bWrapMode);
  void ComputeHeightBounds();
  // Height of sample (x, z): wrapped or clamped to the grid.
  dReal GetHeight(int x, int z) const;
  // Height of the surface at a point of the corner frame, interpolated over the cell's two triangles.
  dReal GetHeight(dReal x, dReal z) const;
  void releaseSamples();
};

struct dxHeightfield : public dxGeom {
  struct Vertex {
    dVector3 vertex;  // position in the corner frame
    int coords[2];    // sample indices x, z
    bool state;       // needs no further test
    bool valid;       // the height is a finite number
  };
  struct Triangle {
    int vertices[3];    // into the vertex scratch
    dReal planeDef[4];  // unit normal (upwards) and offset
    dReal maxAAAB;      // highest vertex height
    bool isUp;          // the cell's first triangle (its corner is the cell's low corner)
    bool state;
    int nextInPlane;    // the next triangle of the same plane, or -1
  };
  struct Plane {
    dReal planeDef[4];
    dReal maxAAAB;      // highest vertex of its triangles
    int firstTriangle;  // a list through Triangle::nextInPlane
  };

  dxHeightfieldData *m_p_data;
  // Scratch of the zone collision, grown when too small and kept.
  std::vector<Vertex> tempHeightInstances;
  std::vector<Triangle> tempTriangleBuffer;
  std::vector<Plane> tempPlaneBuffer;
  struct OffsetEntry {
    dReal offset;  // of the triangle's plane (+infinity for one that is not a number)
    int triangle;
  };
  dArray<OffsetEntry> tempByOffset;  // the triangles by plane offset, for grouping
  dArray<int> tempMembers;           // the triangles of one plane
  dxPlane *tempPlane;  // the plane the plane colliders are given, in no space
  dxRay *tempRay;      // the ray of the vertex tests against meshes, in no space

  dxHeightfield(dSpaceID space, dxHeightfieldData *data, int bPlaceable);
  ~dxHeightfield() override;
  void computeAABB() override;

  dReal meshDepth(dxGeom *mesh, const dReal *v, const dReal *normal, dReal minO2, dReal maxO2);
  int dCollideHeightfieldZone(int minX, int maxX, int minZ, int maxZ, dxGeom *o2, int numMaxContacts, int flags,
                              dContactGeom *contact, int skip);
};

int dCollideHeightfield(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip);

#endif
