// The general convex-convex collider: GJK and EPA give the depth and normal; where both shapes turn a flat
// feature (face or edge) to each other, the incident feature clipped to the side planes of the reference one
// gives the contact patch, so that faces resting on faces are held at several points.
#include "collision/convex_pair.h"

#include <cmath>

#include "collision/contact_geometry.h"
#include "collision/gjk.h"
#include "core/report.h"

namespace kyn::support {

namespace {

constexpr int kClipRoom = 2 * kMaxFeaturePoints + 8;

// Drops repeated corners of a feature (a cylinder cap of radius zero, a box of a zero side) and reduces a
// flat-lying polygon to its two farthest points. Returns the new count.
int compactFeature(V3 *p, int n, V3 *faceNormal) {
  double scale = 0;
  for (int i = 0; i < n; ++i) scale = std::fmax(scale, norm2(p[i] - p[0]));
  const double tiny = 1e-18 + 1e-14 * scale;
  int m = 1;
  for (int i = 1; i < n; ++i)
    if (norm2(p[i] - p[m - 1]) > tiny) p[m++] = p[i];
  while (m > 1 && norm2(p[m - 1] - p[0]) <= tiny) --m;
  if (m >= 3) {
    V3 area = {0, 0, 0};
    for (int i = 1; i + 1 < m; ++i) area = area + cross(p[i] - p[0], p[i + 1] - p[0]);
    if (norm(area) > 1e-9 * scale && std::fabs(dot(area, *faceNormal)) > 0) return m;
    int i0 = 0, i1 = 0;
    double far = -1;
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j)
        if (norm2(p[i] - p[j]) > far) far = norm2(p[i] - p[j]), i0 = i, i1 = j;
    const V3 a = p[i0], b = p[i1];
    p[0] = a, p[1] = b;
    return 2;
  }
  return m;
}

// Keeps the part of polygon in (count n) on the side dot(w, x - o) >= 0.
int clipPolygon(const V3 *in, int n, V3 w, V3 o, V3 *out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const V3 a = in[i], b = in[(i + 1) % n];
    const double da = dot(w, a - o), db = dot(w, b - o);
    if (da >= 0 && m < kClipRoom) out[m++] = a;
    if ((da >= 0) != (db >= 0) && m < kClipRoom) out[m++] = a + (da / (da - db)) * (b - a);
  }
  return m;
}

// The contact patch of two features of two or more points each; 0 when they give none.
int clipFeatures(const V3 *fa, int ka, V3 na, const V3 *fb, int kb, V3 nb, V3 N, double maxDepth,
                 PairContact *out) {
  const V3 *ref, *inc;
  int kr, ki;
  V3 m;
  bool refIsB;
  if (kb >= 3 && (ka < 3 || dot(nb, N) >= -dot(na, N))) {
    ref = fb, kr = kb, inc = fa, ki = ka, m = nb, refIsB = true;
  } else if (ka >= 3) {
    ref = fa, kr = ka, inc = fb, ki = kb, m = na, refIsB = false;
  } else {
    // Two edges: only parallel ones give a patch.
    const V3 ea = fa[1] - fa[0], eb = fb[1] - fb[0];
    if (std::fabs(dot(ea, eb)) < 0.99874921777 * norm(ea) * norm(eb)) return 0;
    ref = fb, kr = 2, inc = fa, ki = 2, m = N, refIsB = true;
  }
  const double cosRef = std::fabs(dot(m, N));
  if (cosRef < 1e-6) return 0;

  V3 bufA[kClipRoom], bufB[kClipRoom];
  int n = ki;
  for (int i = 0; i < ki; ++i) bufA[i] = inc[i];
  V3 *cur = bufA, *next = bufB;
  if (kr >= 3) {
    V3 c = {0, 0, 0};
    for (int i = 0; i < kr; ++i) c = c + ref[i];
    c = (1.0 / kr) * c;
    for (int i = 0; i < kr && n > 0; ++i) {
      const V3 e = ref[(i + 1) % kr] - ref[i];
      V3 w = cross(m, e);
      if (dot(w, c - ref[i]) < 0) w = -w;
      if (ki == 2) {
        // A segment stays a segment: clip its ends.
        const double d0 = dot(w, cur[0] - ref[i]), d1 = dot(w, cur[1] - ref[i]);
        if (d0 < 0 && d1 < 0) n = 0;
        else if (d0 < 0) cur[0] = cur[0] + (d0 / (d0 - d1)) * (cur[1] - cur[0]);
        else if (d1 < 0) cur[1] = cur[1] + (d1 / (d1 - d0)) * (cur[0] - cur[1]);
      } else {
        n = clipPolygon(cur, n, w, ref[i], next);
        V3 *t = cur;
        cur = next, next = t;
      }
    }
  } else {
    const V3 e = ref[1] - ref[0];
    for (int s = 0; s < 2 && n > 0; ++s) {
      const V3 w = s == 0 ? e : -e;
      const V3 o = ref[s];
      const double d0 = dot(w, cur[0] - o), d1 = dot(w, cur[1] - o);
      if (d0 < 0 && d1 < 0) n = 0;
      else if (d0 < 0) cur[0] = cur[0] + (d0 / (d0 - d1)) * (cur[1] - cur[0]);
      else if (d1 < 0) cur[1] = cur[1] + (d1 / (d1 - d0)) * (cur[0] - cur[1]);
    }
  }
  int count = 0;
  for (int i = 0; i < n && count < kClipRoom; ++i) {
    double depth = dot(m, ref[0] - cur[i]) / cosRef;
    if (!(depth >= 0)) continue;
    if (depth > maxDepth) depth = maxDepth;
    out[count].pos = cur[i] + ((refIsB ? 0.5 : -0.5) * depth) * N;
    out[count].normal = N;
    out[count].depth = depth;
    ++count;
  }
  return count;
}

// Of n contacts keeps `room`: the deepest, then each time the one farthest from those kept.
int reduceContacts(PairContact *c, int n, int room) {
  if (n <= room) return n;
  int deepest = 0;
  for (int i = 1; i < n; ++i)
    if (c[i].depth > c[deepest].depth) deepest = i;
  PairContact t = c[0];
  c[0] = c[deepest];
  c[deepest] = t;
  double nearest[kClipRoom];
  for (int i = 1; i < n; ++i) nearest[i] = norm2(c[i].pos - c[0].pos);
  for (int kept = 1; kept < room; ++kept) {
    int pick = kept;
    for (int i = kept + 1; i < n; ++i)
      if (nearest[i] > nearest[pick]) pick = i;
    t = c[kept], c[kept] = c[pick], c[pick] = t;
    const double tn = nearest[kept];
    nearest[kept] = nearest[pick], nearest[pick] = tn;
    for (int i = kept + 1; i < n; ++i) nearest[i] = std::fmin(nearest[i], norm2(c[i].pos - c[kept].pos));
  }
  return room;
}

}  // namespace

int collideShapes(const Shape &a, const Shape &b, int room, PairContact *out) {
  if (room > kMaxPairContacts) room = kMaxPairContacts;
  if (room < 1) return 0;
  Penetration p;
  if (!penetration(a, b, &p)) return 0;
  const V3 N = p.normal;
  V3 fa[kMaxFeaturePoints], fb[kMaxFeaturePoints];
  V3 na = {0, 0, 0}, nb = {0, 0, 0};
  int ka = a.feature(-N, fa, &na);
  int kb = b.feature(N, fb, &nb);
  ka = compactFeature(fa, ka, &na);
  kb = compactFeature(fb, kb, &nb);
  PairContact patch[kClipRoom];
  int n = 0;
  if (room > 1 && ka >= 2 && kb >= 2) n = clipFeatures(fa, ka, na, fb, kb, nb, N, p.depth, patch);
  if (n < 2) {
    out[0].pos = 0.5 * (p.onA + p.onB);
    out[0].normal = N;
    out[0].depth = p.depth;
    return 1;
  }
  n = reduceContacts(patch, n, room);
  for (int i = 0; i < n; ++i) out[i] = patch[i];
  return n;
}

int collideAlongFaceNormal(const Shape &a, const V3 *face, int count, V3 n, PairContact *out) {
  V3 fa[kMaxFeaturePoints];
  V3 na = -n;
  int ka = a.feature(-n, fa, &na);
  ka = compactFeature(fa, ka, &na);
  PairContact patch[kClipRoom];
  int m = clipFeatures(fa, ka, na, face, count, n, n, 1e300, patch);
  m = reduceContacts(patch, m, kMaxPairContacts);
  for (int i = 0; i < m; ++i) out[i] = patch[i];
  return m;
}

}  // namespace kyn::support

using kyn::support::PairContact;

int dCollideSupportShapes(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(skip >= (int)sizeof(dContactGeom));
  dIASSERT((flags & NUMC_MASK) >= 1);
  const kyn::support::Shape a = kyn::support::shapeOf(o1), b = kyn::support::shapeOf(o2);
  PairContact found[kyn::support::kMaxPairContacts];
  const int n = kyn::support::collideShapes(a, b, flags & NUMC_MASK, found);
  for (int i = 0; i < n; ++i) {
    dContactGeom *c = contactAt(contact, i, skip);
    c->pos[0] = dReal(found[i].pos.x), c->pos[1] = dReal(found[i].pos.y), c->pos[2] = dReal(found[i].pos.z);
    c->pos[3] = 0;
    c->normal[0] = dReal(found[i].normal.x), c->normal[1] = dReal(found[i].normal.y);
    c->normal[2] = dReal(found[i].normal.z), c->normal[3] = 0;
    c->depth = dReal(found[i].depth);
    setContactGeoms(c, o1, o2);
  }
  return n;
}

int dCollideCylinderCylinder(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(o1->type == dCylinderClass && o2->type == dCylinderClass);
  return dCollideSupportShapes(o1, o2, flags, contact, skip);
}

int dCollideCylinderCapsule(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(o1->type == dCylinderClass && o2->type == dCapsuleClass);
  return dCollideSupportShapes(o1, o2, flags, contact, skip);
}

int dCollideCylinderConvex(dxGeom *o1, dxGeom *o2, int flags, dContactGeom *contact, int skip) {
  dIASSERT(o1->type == dCylinderClass && o2->type == dConvexClass);
  return dCollideSupportShapes(o1, o2, flags, contact, skip);
}
