// GJK over the Minkowski difference of two support mappings, then EPA from its final simplex: the polytope
// of support points grows towards the difference's boundary face nearest the origin until a new support
// point lies no farther out than that face, within a relative tolerance.
#include "collision/gjk.h"

#include <cmath>

namespace kyn::support {

namespace {

struct Vertex {
  V3 p, a, b;  // p = a - b
};

Vertex supportOf(const Shape &A, const Shape &B, V3 d) {
  Vertex v;
  v.a = A.support(d);
  v.b = B.support(-d);
  v.p = v.a - v.b;
  return v;
}

Vertex coreSupportOf(const Shape &A, const Shape &B, V3 d) {
  Vertex v;
  v.a = A.coreSupport(d);
  v.b = B.coreSupport(-d);
  v.p = v.a - v.b;
  return v;
}

// Point of the simplex s (count n) nearest the origin, with its barycentric weights; the simplex is reduced to
// the vertices with a positive weight. A tetrahedron holding the origin returns false.
bool closestOnSimplex(Vertex *s, int &n, double *w) {
  if (n == 1) {
    w[0] = 1;
    return true;
  }
  if (n == 2) {
    const V3 a = s[0].p, ab = s[1].p - s[0].p;
    const double l2 = norm2(ab);
    const double t = l2 > 0 ? -dot(a, ab) / l2 : 0;
    if (t <= 0) {
      n = 1, w[0] = 1;
    } else if (t >= 1) {
      s[0] = s[1], n = 1, w[0] = 1;
    } else {
      w[0] = 1 - t, w[1] = t;
    }
    return true;
  }
  if (n == 3) {
    const V3 a = s[0].p, b = s[1].p, c = s[2].p;
    const V3 ab = b - a, ac = c - a;
    const double d1 = -dot(ab, a), d2 = -dot(ac, a);
    if (d1 <= 0 && d2 <= 0) return n = 1, w[0] = 1, true;
    const double d3 = -dot(ab, b), d4 = -dot(ac, b);
    if (d3 >= 0 && d4 <= d3) return s[0] = s[1], n = 1, w[0] = 1, true;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      const double t = d1 / (d1 - d3);
      return n = 2, w[0] = 1 - t, w[1] = t, true;
    }
    const double d5 = -dot(ab, c), d6 = -dot(ac, c);
    if (d6 >= 0 && d5 <= d6) return s[0] = s[2], n = 1, w[0] = 1, true;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      const double t = d2 / (d2 - d6);
      return s[1] = s[2], n = 2, w[0] = 1 - t, w[1] = t, true;
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
      const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
      return s[0] = s[1], s[1] = s[2], n = 2, w[0] = 1 - t, w[1] = t, true;
    }
    const double den = va + vb + vc;
    if (!(den > 0)) return n = 1, w[0] = 1, true;
    w[1] = vb / den, w[2] = vc / den, w[0] = 1 - w[1] - w[2];
    return true;
  }
  // Tetrahedron: the nearest of the faces whose plane separates the origin from the opposite corner.
  static const int faces[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
  bool outside = false;
  double best = 1e300;
  Vertex bestS[3];
  double bestW[3] = {1, 0, 0};
  int bestN = 0;
  for (const auto &f : faces) {
    const V3 a = s[f[0]].p, nrm = cross(s[f[1]].p - a, s[f[2]].p - a);
    const double so = -dot(nrm, a), sd = dot(nrm, s[f[3]].p - a);
    if (so * sd >= 0 && !(sd == 0)) continue;
    outside = true;
    Vertex t[3] = {s[f[0]], s[f[1]], s[f[2]]};
    int tn = 3;
    double tw[3];
    closestOnSimplex(t, tn, tw);
    V3 q = {0, 0, 0};
    for (int k = 0; k < tn; ++k) q = q + tw[k] * t[k].p;
    if (norm2(q) < best) {
      best = norm2(q), bestN = tn;
      for (int k = 0; k < tn; ++k) bestS[k] = t[k], bestW[k] = tw[k];
    }
  }
  if (!outside) return false;
  n = bestN;
  for (int k = 0; k < n; ++k) s[k] = bestS[k], w[k] = bestW[k];
  return true;
}

// Distance of the cores of A and B by GJK: true with the nearest points when they are apart by more than
// `touch`, false when they overlap (or come closer than `touch`).
bool coreDistance(const Shape &A, const Shape &B, double touch, V3 *onA, V3 *onB, double *dist) {
  Vertex s[4];
  double w[4];
  int n = 1;
  V3 d = B.centre() - A.centre();
  if (norm2(d) < 1e-24) d = {1, 0, 0};
  s[0] = coreSupportOf(A, B, d);
  double lastVv = 1e300;
  V3 lastA = {0, 0, 0}, lastB = {0, 0, 0};
  for (int iter = 0; iter < 64; ++iter) {
    if (!closestOnSimplex(s, n, w)) return false;
    V3 v = {0, 0, 0};
    for (int k = 0; k < n; ++k) v = v + w[k] * s[k].p;
    const double vv = norm2(v);
    const double scale = 1e-12 + norm2(s[0].a - A.pos) + norm2(s[0].b - B.pos);
    if (vv <= 1e-18 * scale || vv <= touch * touch) return false;
    const Vertex next = coreSupportOf(A, B, -v);
    bool repeated = false;
    for (int k = 0; k < n; ++k) repeated = repeated || norm2(next.p - s[k].p) <= 1e-24 * scale;
    // Rounding in a simplex of very unequal edges can stall the descent: the nearest points found so far
    // stand then.
    if (repeated || vv - dot(v, next.p) <= 1e-9 * vv || vv >= lastVv || iter == 63) {
      V3 a = {0, 0, 0}, b = {0, 0, 0};
      for (int k = 0; k < n; ++k) a = a + w[k] * s[k].a, b = b + w[k] * s[k].b;
      const bool stalled = vv >= lastVv;
      *onA = stalled ? lastA : a, *onB = stalled ? lastB : b, *dist = std::sqrt(stalled ? lastVv : vv);
      return true;
    }
    lastVv = vv;
    lastA = lastB = {0, 0, 0};
    for (int k = 0; k < n; ++k) lastA = lastA + w[k] * s[k].a, lastB = lastB + w[k] * s[k].b;
    s[n++] = next;
  }
  return false;  // not reached
}

// The simplex step: reduces the simplex s (count n, newest last) to the sub-simplex nearest the origin and
// sets the next search direction. Returns true when the origin is inside the tetrahedron (or on the simplex).
bool doSimplex(Vertex *s, int &n, V3 &d) {
  const double eps = 1e-30;
  if (n == 2) {
    const V3 a = s[1].p, b = s[0].p;
    const V3 ab = b - a, ao = -a;
    if (dot(ab, ao) > 0) {
      d = cross(cross(ab, ao), ab);
      if (norm2(d) < eps * norm2(ab)) return true;  // origin on the segment
    } else {
      s[0] = s[1];
      n = 1;
      d = ao;
    }
    return false;
  }
  if (n == 3) {
    const V3 a = s[2].p, b = s[1].p, c = s[0].p;
    const V3 ab = b - a, ac = c - a, ao = -a;
    const V3 abc = cross(ab, ac);
    if (dot(cross(abc, ac), ao) > 0) {
      if (dot(ac, ao) > 0) {
        s[1] = s[2];
        n = 2;
        d = cross(cross(ac, ao), ac);
      } else {
        s[0] = s[1];
        s[1] = s[2];
        n = 2;
        return doSimplex(s, n, d);
      }
    } else if (dot(cross(ab, abc), ao) > 0) {
      s[0] = s[1];
      s[1] = s[2];
      n = 2;
      return doSimplex(s, n, d);
    } else {
      const double side = dot(abc, ao);
      if (std::fabs(side) <= 1e-14 * norm(abc) * (norm(a) + 1e-30)) return true;  // origin on the triangle
      if (side > 0) {
        d = abc;
      } else {
        const Vertex t = s[0];
        s[0] = s[1];
        s[1] = t;
        d = -abc;
      }
    }
    return false;
  }
  // Tetrahedron a (newest), b, c, d with the origin known to lie beyond bcd towards a.
  const V3 a = s[3].p, b = s[2].p, c = s[1].p, dd = s[0].p, ao = -a;
  const V3 abc = cross(b - a, c - a), acd = cross(c - a, dd - a), adb = cross(dd - a, b - a);
  if (dot(abc, ao) > 0) {
    s[0] = s[1], s[1] = s[2], s[2] = s[3];
    n = 3;
    return doSimplex(s, n, d);
  }
  if (dot(acd, ao) > 0) {
    s[2] = s[3];
    n = 3;
    return doSimplex(s, n, d);
  }
  if (dot(adb, ao) > 0) {
    s[1] = s[0], s[0] = s[2], s[2] = s[3];
    n = 3;
    return doSimplex(s, n, d);
  }
  return true;
}

constexpr int kMaxVertices = 192;
constexpr int kMaxFaces = 2 * kMaxVertices;

struct Face {
  int v[3];
  V3 n;
  double dist;
};

struct Polytope {
  Vertex vert[kMaxVertices];
  int nv = 0;
  Face face[kMaxFaces];
  int nf = 0;

  bool addFace(int a, int b, int c) {
    if (nf >= kMaxFaces) return false;
    Face &f = face[nf];
    const V3 n = cross(vert[b].p - vert[a].p, vert[c].p - vert[a].p);
    const double len = norm(n);
    if (!(len > 0)) return false;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    f.n = (1.0 / len) * n;
    f.dist = dot(f.n, vert[a].p);
    ++nf;
    return true;
  }
};

// Grows the simplex of GJK (count n) into a tetrahedron holding the origin; false when the difference is
// flat there (the shapes merely touch in a degenerate way).
bool fillTetrahedron(const Shape &A, const Shape &B, Vertex *s, int &n) {
  static const V3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  if (n == 1) {
    for (const V3 &d : axes) {
      const Vertex v = supportOf(A, B, d);
      if (norm2(v.p - s[0].p) > 1e-18) {
        s[n++] = v;
        break;
      }
    }
    if (n < 2) return false;
  }
  if (n == 2) {
    const V3 e = s[1].p - s[0].p;
    const V3 ax = std::fabs(e.x) < std::fabs(e.y) ? (std::fabs(e.x) < std::fabs(e.z) ? V3{1, 0, 0} : V3{0, 0, 1})
                                                  : (std::fabs(e.y) < std::fabs(e.z) ? V3{0, 1, 0} : V3{0, 0, 1});
    V3 d = cross(e, ax);
    for (int k = 0; k < 6 && n < 3; ++k) {
      const Vertex v = supportOf(A, B, d);
      if (norm2(cross(v.p - s[0].p, e)) > 1e-18 * norm2(e)) s[n++] = v;
      const Vertex w = supportOf(A, B, -d);
      if (n < 3 && norm2(cross(w.p - s[0].p, e)) > 1e-18 * norm2(e)) s[n++] = w;
      d = cross(e, d);  // a quarter turn about the segment
    }
    if (n < 3) return false;
  }
  if (n == 3) {
    const V3 nrm = cross(s[1].p - s[0].p, s[2].p - s[0].p);
    const double len = norm(nrm);
    if (!(len > 0)) return false;
    Vertex v = supportOf(A, B, nrm);
    if (std::fabs(dot(v.p - s[0].p, nrm)) <= 1e-12 * len) v = supportOf(A, B, -nrm);
    if (std::fabs(dot(v.p - s[0].p, nrm)) <= 1e-12 * len) return false;
    s[n++] = v;
  }
  return true;
}

bool epa(const Shape &A, const Shape &B, Vertex *s, Penetration *out) {
  Polytope P;
  for (int i = 0; i < 4; ++i) P.vert[i] = s[i];
  P.nv = 4;
  // Faces wound outward: if vertex 3 lies on the positive side of 0-1-2, flip that base.
  const bool flip = dot(cross(s[1].p - s[0].p, s[2].p - s[0].p), s[3].p - s[0].p) > 0;
  const int t[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
  for (int i = 0; i < 4; ++i) {
    const bool ok = flip ? P.addFace(t[i][0], t[i][2], t[i][1]) : P.addFace(t[i][0], t[i][1], t[i][2]);
    if (!ok) return false;
  }
  int best = 0;
  for (int iter = 0; iter < 256; ++iter) {
    best = 0;
    for (int i = 1; i < P.nf; ++i)
      if (P.face[i].dist < P.face[best].dist) best = i;
    const Face f = P.face[best];
    const Vertex w = supportOf(A, B, f.n);
    const double far = dot(w.p, f.n);
    const double scale = std::sqrt(std::fmax(norm2(P.vert[f.v[0]].p), 1e-30));
    if (far - f.dist <= 1e-7 * scale + 1e-6 * f.dist || P.nv >= kMaxVertices) break;
    const int wi = P.nv;
    P.vert[P.nv++] = w;
    // Remove the faces the new point sees and keep their silhouette edges.
    int edges[kMaxFaces * 3][2];
    int ne = 0;
    for (int i = 0; i < P.nf;) {
      const Face &g = P.face[i];
      if (dot(g.n, w.p - P.vert[g.v[0]].p) > 1e-12 * scale) {
        for (int k = 0; k < 3; ++k) {
          const int a = g.v[k], b = g.v[(k + 1) % 3];
          int found = -1;
          for (int e = 0; e < ne; ++e)
            if (edges[e][0] == b && edges[e][1] == a) found = e;
          if (found >= 0) {
            edges[found][0] = edges[ne - 1][0];
            edges[found][1] = edges[ne - 1][1];
            --ne;
          } else {
            edges[ne][0] = a, edges[ne][1] = b;
            ++ne;
          }
        }
        P.face[i] = P.face[--P.nf];
      } else {
        ++i;
      }
    }
    bool ok = ne >= 3;
    for (int e = 0; ok && e < ne; ++e) ok = P.addFace(edges[e][0], edges[e][1], wi);
    if (!ok) {
      // A sliver the polytope cannot hold: the nearest face found so far is the answer.
      P.nf = 0;
      P.face[P.nf++] = f;
      best = 0;
      break;
    }
  }
  const Face &f = P.face[best];
  // Barycentric coordinates of the origin's projection onto the face.
  const V3 q = f.dist * f.n;
  const V3 a = P.vert[f.v[0]].p, b = P.vert[f.v[1]].p, c = P.vert[f.v[2]].p;
  const V3 n = cross(b - a, c - a);
  const double area = norm2(n);
  double l1 = dot(cross(c - b, q - b), n) / area;
  double l2 = dot(cross(a - c, q - c), n) / area;
  double l3 = 1 - l1 - l2;
  if (!(area > 0)) l1 = 1, l2 = l3 = 0;
  out->onA = l1 * P.vert[f.v[0]].a + l2 * P.vert[f.v[1]].a + l3 * P.vert[f.v[2]].a;
  out->onB = l1 * P.vert[f.v[0]].b + l2 * P.vert[f.v[1]].b + l3 * P.vert[f.v[2]].b;
  out->normal = -f.n;
  out->depth = f.dist > 0 ? f.dist : 0;
  return true;
}

bool fullPenetration(const Shape &A, const Shape &B, Penetration *out) {
  Vertex s[4];
  int n = 0;
  V3 d = A.centre() - B.centre();
  if (norm2(d) < 1e-24) d = {1, 0, 0};
  s[n++] = supportOf(A, B, d);
  d = -s[0].p;
  bool inside = false;
  for (int iter = 0; iter < 64; ++iter) {
    if (norm2(d) < 1e-30) {
      inside = true;  // the origin lies on the simplex
      break;
    }
    const Vertex v = supportOf(A, B, d);
    if (dot(v.p, d) < 0) return false;  // d separates
    s[n++] = v;
    if (doSimplex(s, n, d)) {
      inside = true;
      break;
    }
  }
  if (!inside) return false;
  if (n < 4 && !fillTetrahedron(A, B, s, n)) return false;
  return epa(A, B, s, out);
}

}  // namespace

// Shapes with a margin (spheres, capsules) are first met core to core: apart cores give the contact exactly
// from their nearest points; overlapping ones fall back to EPA over the whole shapes.
bool penetration(const Shape &A, const Shape &B, Penetration *out) {
  const double ra = A.margin(), rb = B.margin();
  if (ra + rb > 0) {
    V3 pa, pb;
    double dist;
    if (coreDistance(A, B, 1e-9 * (ra + rb), &pa, &pb, &dist)) {
      if (dist > ra + rb) return false;
      const V3 nrm = (1.0 / dist) * (pa - pb);
      out->normal = nrm;
      out->depth = ra + rb - dist;
      out->onA = pa - ra * nrm;
      out->onB = pb + rb * nrm;
      return true;
    }
    // Overlapping cores: their own penetration grown by the margins, which EPA resolves far better than the
    // round whole.
    Shape coreA = A, coreB = B;
    coreA.coreOnly = coreB.coreOnly = true;
    if (fullPenetration(coreA, coreB, out)) {
      out->depth += ra + rb;
      out->onA = out->onA - ra * out->normal;
      out->onB = out->onB + rb * out->normal;
      return true;
    }
  }
  return fullPenetration(A, B, out);
}

}  // namespace kyn::support
