// Support points and contact features of the convex shape classes, each written once in the shape's own
// frame and mapped to world terms.
#include "collision/support.h"

#include "collision/shapes/box.h"
#include "collision/shapes/capsule.h"
#include "collision/shapes/convex.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/sphere.h"
#include "core/report.h"
#include "world/records.h"

namespace kyn::support {

namespace {

// A direction counts as along a face normal when its cosine with it exceeds kFaceCos, and as across an edge
// when its sine with the edge stays below kEdgeSin.
constexpr double kEdgeSin = 0.05;
// Both tolerances describe one angle, about 2.9 degrees: its sine is 0.05 and its cosine 0.99875,
// so "nearly along a normal" and "nearly across an edge" are equally strict.
constexpr double kFaceCos = 0.99874921777;  // sqrt(1 - kEdgeSin^2)

// Zero counts as positive, so a direction with a zero component still selects a real corner or end
// instead of collapsing that coordinate to 0.
double signOf(double v) { return v < 0 ? -1.0 : 1.0; }

// Hull points are packed three reals apiece with no padding, unlike the four-element rows of a
// geom's rotation.
V3 hullPoint(const Shape &s, unsigned int i) {
  return {double(s.points[3 * i]), double(s.points[3 * i + 1]), double(s.points[3 * i + 2])};
}

// Linear scan over the hull's points, which must number at least one. The strict comparison gives
// ties to the lowest index, and feature() looks for that same index in the polygon lists.
unsigned int hullSupportIndex(const Shape &s, V3 l) {
  unsigned int best = 0;
  double bestValue = dot(l, hullPoint(s, 0));
  for (unsigned int i = 1; i < s.pointcount; ++i) {
    const double v = dot(l, hullPoint(s, i));
    if (v > bestValue) bestValue = v, best = i;
  }
  return best;
}

}  // namespace

V3 Shape::centre() const {
  if (kind == Triangle) return (1.0 / 3.0) * (tri[0] + tri[1] + tri[2]);
  if (kind == Hull) {
    // The mean of the vertices is a convex combination of them, so it lies within the hull even
    // when the local origin does not.
    V3 sum = {0, 0, 0};
    for (unsigned int i = 0; i < pointcount; ++i) sum = sum + hullPoint(*this, i);
    return toWorld((1.0 / double(pointcount)) * sum);
  }
  return pos;
}

V3 Shape::support(V3 d) const {
  // Only the two kinds with a margin are diverted. coreSupport() answers those without calling
  // back here, so the two methods cannot recurse endlessly.
  if (coreOnly && (kind == Sphere || kind == Capsule)) return coreSupport(d);
  // Triangle corners are already in world terms, so they are compared with d directly, before any
  // change of frame.
  if (kind == Triangle) {
    const double a = dot(d, tri[0]), b = dot(d, tri[1]), c = dot(d, tri[2]);
    return a >= b && a >= c ? tri[0] : (b >= c ? tri[1] : tri[2]);
  }
  const V3 l = dirToLocal(d);
  V3 p = {0, 0, 0};
  switch (kind) {
    case Sphere: {
      const double n = norm(l);
      // A zero direction leaves p at the centre instead of dividing by zero.
      if (n > 0) p = (half.x / n) * l;
      break;
    }
    case Box:
      p = {signOf(l.x) * half.x, signOf(l.y) * half.y, signOf(l.z) * half.z};
      break;
    case Capsule: {
      const double n = norm(l);
      // The end of the core segment plus the radius along l. With radius 1, half length 2 and l =
      // (3, 0, 4), n is 5 and p is (0.6, 0, 2.8).
      p = {0, 0, signOf(l.z) * half.z};
      if (n > 0) p = p + (half.x / n) * l;
      break;
    }
    case Cylinder: {
      const double r = std::sqrt(l.x * l.x + l.y * l.y);
      p = {0, 0, signOf(l.z) * half.z};
      // With l exactly along the axis the whole cap is equally far, and its centre is kept as the
      // answer.
      if (r > 0) p.x = half.x * l.x / r, p.y = half.x * l.y / r;
      break;
    }
    case Hull:
      p = hullPoint(*this, hullSupportIndex(*this, l));
      break;
    default:
      break;
  }
  return toWorld(p);
}

V3 Shape::coreSupport(V3 d) const {
  if (kind == Sphere) return pos;
  if (kind == Capsule) return toWorld({0, 0, signOf(dot(d, dirToWorld({0, 0, 1}))) * half.z});
  // Kinds without a margin use the ordinary mapping. The flag is cleared on a copy because this
  // method is const.
  Shape whole = *this;
  whole.coreOnly = false;
  return whole.support(d);
}

// d must be of unit length, since its components and dot products are compared with the cosine and
// sine limits. out needs room for kMaxFeaturePoints entries, and *faceNormal is left unwritten
// when an edge or point is returned. Faces are tried first, then edges, then the single support
// point.
int Shape::feature(V3 d, V3 *out, V3 *faceNormal) const {
  if (kind == Triangle) {
    const double c = dot(d, triNormal);
    // The absolute value makes the triangle two-sided: a direction against the front normal also
    // yields the face.
    if (std::fabs(c) > kFaceCos) {
      for (int k = 0; k < 3; ++k) out[k] = tri[k];
      *faceNormal = c > 0 ? triNormal : -triNormal;
      return 3;
    }
    for (int k = 0; k < 3; ++k) {
      const V3 e = tri[(k + 1) % 3] - tri[k];
      const double len = norm(e);
      // A zero-length edge has no direction and would divide by zero below.
      if (len <= 0) continue;
      const double along = dot(e, d) / len;
      if (std::fabs(along) >= kEdgeSin) continue;
      // The edge must hold the support point: the third corner lies below it along d.
      if (dot(tri[(k + 2) % 3] - tri[k], d) > 1e-9 * len) continue;
      out[0] = tri[k];
      out[1] = tri[(k + 1) % 3];
      return 2;
    }
    out[0] = support(d);
    return 1;
  }
  const V3 l = dirToLocal(d);
  switch (kind) {
    case Box: {
      const double a[3] = {std::fabs(l.x), std::fabs(l.y), std::fabs(l.z)};
      const double h[3] = {half.x, half.y, half.z};
      const double s[3] = {signOf(l.x), signOf(l.y), signOf(l.z)};
      // k becomes the axis with the largest component, the only one whose face can pass the cosine
      // test.
      int k = 0;
      if (a[1] > a[k]) k = 1;
      if (a[2] > a[k]) k = 2;
      if (a[k] > kFaceCos) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        // The signs run round the face, so consecutive corners share an edge. For half sides (1,
        // 2, 3) and l = (0, 0, -1), k is 2 and the corners are (1, 2, -3), (-1, 2, -3), (-1, -2,
        // -3), (1, -2, -3).
        const double us[4] = {1, -1, -1, 1}, vs[4] = {1, 1, -1, -1};
        for (int c = 0; c < 4; ++c) {
          double p[3];
          p[k] = s[k] * h[k];
          p[i] = us[c] * h[i];
          p[j] = vs[c] * h[j];
          out[c] = toWorld({p[0], p[1], p[2]});
        }
        double n[3] = {0, 0, 0};
        n[k] = s[k];
        *faceNormal = dirToWorld({n[0], n[1], n[2]});
        return 4;
      }
      // The edge runs along the axis most nearly perpendicular to l. For l = (0.6, 0.8, 0) that is
      // z, and the ends differ only in the sign of z.
      int m = 0;
      if (a[1] < a[m]) m = 1;
      if (a[2] < a[m]) m = 2;
      if (a[m] < kEdgeSin) {
        double p[3] = {s[0] * h[0], s[1] * h[1], s[2] * h[2]};
        p[m] = h[m];
        out[0] = toWorld({p[0], p[1], p[2]});
        p[m] = -h[m];
        out[1] = toWorld({p[0], p[1], p[2]});
        return 2;
      }
      break;
    }
    case Capsule:
      if (std::fabs(l.z) < kEdgeSin) {
        // Both ends get the same offset, so the returned segment stays parallel to the axis.
        const V3 radial = half.x * l;
        out[0] = toWorld(V3{0, 0, half.z} + radial);
        out[1] = toWorld(V3{0, 0, -half.z} + radial);
        return 2;
      }
      break;
    case Cylinder: {
      const double r = std::sqrt(l.x * l.x + l.y * l.y);
      if (std::fabs(l.z) > kFaceCos) {
        const double z = signOf(l.z) * half.z;
        // The polygon starts at the rim point nearest the direction's tilt, so that a tilted cap keeps its
        // lowest corner in the patch.
        const double phase = r > 0 ? std::atan2(l.y, l.x) : 0.0;
        for (int c = 0; c < kCapSides; ++c) {
          // Steps of 45 degrees for eight sides; corner 0 lies exactly at phase.
          const double t = phase + 2 * M_PI * c / kCapSides;
          out[c] = toWorld({half.x * std::cos(t), half.x * std::sin(t), z});
        }
        *faceNormal = dirToWorld({0, 0, signOf(l.z)});
        return kCapSides;
      }
      if (std::fabs(l.z) < kEdgeSin && r > 0) {
        const V3 radial = {half.x * l.x / r, half.x * l.y / r, 0};
        out[0] = toWorld(V3{0, 0, half.z} + radial);
        out[1] = toWorld(V3{0, 0, -half.z} + radial);
        return 2;
      }
      break;
    }
    case Hull: {
      unsigned int bestFace = 0;
      // Below any possible cosine, so the first plane always replaces it.
      double bestCos = -2;
      for (unsigned int i = 0; i < planecount; ++i) {
        const double c = dot(l, toV3(planes + 4 * i));
        if (c > bestCos) bestCos = c, bestFace = i;
      }
      // A polygon record is its corner count followed by that many point indices.
      const unsigned int *poly = polygons + polygonStart[bestFace];
      if (bestCos > kFaceCos && poly[0] <= unsigned(kMaxFeaturePoints)) {
        for (unsigned int c = 0; c < poly[0]; ++c) out[c] = toWorld(hullPoint(*this, poly[1 + c]));
        *faceNormal = dirToWorld(toV3(planes + 4 * bestFace));
        return int(poly[0]);
      }
      // An edge of the support vertex across the direction, taken from the polygons round it.
      const unsigned int v = hullSupportIndex(*this, l);
      const V3 pv = hullPoint(*this, v);
      const double top = dot(l, pv);
      for (unsigned int f = 0; f < planecount; ++f) {
        const unsigned int *pf = polygons + polygonStart[f];
        for (unsigned int c = 0; c < pf[0]; ++c) {
          if (pf[1 + c] != v) continue;
          // Only the following corner is examined. Two faces wound the same way list their shared
          // edge in opposite directions, so the edge from v to the preceding corner turns up in
          // the neighbouring polygon.
          const unsigned int w = pf[1 + (c + 1) % pf[0]];
          const V3 e = hullPoint(*this, w) - pv;
          const double len = norm(e);
          // v is the support vertex, so the drop to w is not negative, and drop over length is the
          // sine being tested: an edge of length 2 must drop less than 0.1. The first edge that
          // passes is returned, not the flattest.
          if (len > 0 && top - dot(l, hullPoint(*this, w)) < kEdgeSin * len) {
            out[0] = toWorld(pv);
            out[1] = toWorld(hullPoint(*this, w));
            return 2;
          }
        }
      }
      out[0] = toWorld(pv);
      return 1;
    }
    default:
      break;
  }
  // Reached by directions that match no flat feature of a box, capsule or cylinder, and by
  // spheres.
  out[0] = support(d);
  return 1;
}

// final_posr is read as it stands, so a stale pose must be recomputed first, as dCollide does.
// Hull arrays are referenced, not copied, and must outlive the returned shape.
Shape shapeOf(const dxGeom *g) {
  Shape s{};
  const dReal *R = g->final_posr->R;
  // Source rows hold four elements and the target's three, so row 1, column 2 moves from index 6
  // to index 5.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s.R[3 * r + c] = double(R[4 * r + c]);
  s.pos = toV3(g->final_posr->pos);
  switch (g->type) {
    case dSphereClass:
      s.kind = Shape::Sphere;
      s.half = {double(static_cast<const dxSphere *>(g)->radius), 0, 0};
      break;
    case dBoxClass: {
      const dxBox *b = static_cast<const dxBox *>(g);
      s.kind = Shape::Box;
      s.half = {0.5 * b->side[0], 0.5 * b->side[1], 0.5 * b->side[2]};
      break;
    }
    case dCapsuleClass: {
      const dxCapsule *c = static_cast<const dxCapsule *>(g);
      s.kind = Shape::Capsule;
      s.half = {double(c->radius), 0, 0.5 * c->lz};
      break;
    }
    case dCylinderClass: {
      const dxCylinder *c = static_cast<const dxCylinder *>(g);
      s.kind = Shape::Cylinder;
      s.half = {double(c->radius), 0, 0.5 * c->lz};
      break;
    }
    case dConvexClass: {
      const dxConvex *c = static_cast<const dxConvex *>(g);
      s.kind = Shape::Hull;
      s.points = c->points;
      s.planes = c->planes;
      s.polygons = c->polygons;
      s.polygonStart = c->polygonStart;
      s.pointcount = c->pointcount;
      s.planecount = c->planecount;
      break;
    }
    default:
      dIASSERT(false);
  }
  return s;
}

Shape triangleShape(const dReal *v0, const dReal *v1, const dReal *v2) {
  Shape s{};
  s.kind = Shape::Triangle;
  s.tri[0] = toV3(v0);
  s.tri[1] = toV3(v1);
  s.tri[2] = toV3(v2);
  const V3 n = cross(s.tri[1] - s.tri[0], s.tri[2] - s.tri[0]);
  const double len = norm(n);
  // A triangle of zero area still gets a unit normal, an arbitrary one, rather than a division by
  // zero.
  s.triNormal = len > 0 ? (1.0 / len) * n : V3{0, 0, 1};
  // With the identity rotation and zero position, local and world terms coincide for a triangle.
  s.R[0] = s.R[4] = s.R[8] = 1;
  return s;
}

}  // namespace kyn::support
