// Test geoms for the space tests: a user geom class whose AABB is whatever box the test gives it, and an
// independent statement of which pairs a space must report.
#ifndef KYN_TESTS_SPACES_SUPPORT_H
#define KYN_TESTS_SPACES_SUPPORT_H

#include <kyn/collision.h>
#include <kyn/collision_space.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "collision/spaces/space.h"

namespace spaces_test {

// Geoms of the class destroyed so far (the class's destructor hook counts them).
inline int &destroyedBoxes() {
  static int count = 0;
  return count;
}

inline void boxAABB(dGeomID g, dReal aabb[6]) { std::memcpy(aabb, dGeomGetClassData(g), 6 * sizeof(dReal)); }
inline dColliderFn *noCollider(int) { return nullptr; }
inline void countDestroyed(dGeomID) { destroyedBoxes()++; }

inline int boxClass() {
  static const int classnum = [] {
    dGeomClass c = {6 * int(sizeof(dReal)), noCollider, boxAABB, nullptr, countDestroyed};
    return dCreateGeomClass(&c);
  }();
  return classnum;
}

struct Box {
  dReal b[6];  // min x, max x, min y, max y, min z, max z
};

inline void setBox(dGeomID g, const Box &box) {
  std::memcpy(dGeomGetClassData(g), box.b, sizeof(box.b));
  dGeomMoved(g);
}

inline dGeomID makeBox(dSpaceID space, const Box &box) {
  dGeomID g = dCreateGeom(boxClass());
  std::memcpy(dGeomGetClassData(g), box.b, sizeof(box.b));
  if (space) dSpaceAdd(space, g);
  return g;
}

// A cube of side `size` with its minimum corner at (x, y, z).
inline Box cube(dReal x, dReal y, dReal z, dReal size) { return Box{{x, x + size, y, y + size, z, z + size}}; }

// The rule a space's pair search must follow, stated from the geoms' records alone: both enabled and not
// zero-sized, not on one body, bits matching one way or the other, boxes overlapping or touching on every axis.
inline bool mustReport(const dxGeom *a, const dxGeom *b) {
  const int enableMask = GEOM_ENABLED | GEOM_ZERO_SIZED;
  if ((a->gflags & enableMask) != GEOM_ENABLED || (b->gflags & enableMask) != GEOM_ENABLED) return false;
  if (a->body && a->body == b->body) return false;
  if ((a->category_bits & b->collide_bits) == 0 && (b->category_bits & a->collide_bits) == 0) return false;
  for (int axis = 0; axis < 3; axis++)
    if (a->aabb[2 * axis] > b->aabb[2 * axis + 1] || b->aabb[2 * axis] > a->aabb[2 * axis + 1]) return false;
  return true;
}

using Pair = std::pair<dGeomID, dGeomID>;

// The near callback of the tests: records every reported pair in order.
inline void recordPair(void *data, dGeomID o1, dGeomID o2) { static_cast<std::vector<Pair> *>(data)->push_back({o1, o2}); }

inline std::vector<Pair> collide(dSpaceID space) {
  std::vector<Pair> pairs;
  dSpaceCollide(space, &pairs, recordPair);
  return pairs;
}

inline std::vector<Pair> collide2(dGeomID o1, dGeomID o2) {
  std::vector<Pair> pairs;
  dSpaceCollide2(o1, o2, &pairs, recordPair);
  return pairs;
}

// Unordered pairs with the number of times each was reported.
inline std::map<Pair, int> unorderedCounts(const std::vector<Pair> &pairs) {
  std::map<Pair, int> counts;
  for (const Pair &p : pairs) counts[std::minmax(p.first, p.second)]++;
  return counts;
}

// Every pair of `geoms` that mustReport accepts, each once, as unordered pairs. AABBs must be current.
inline std::map<Pair, int> bruteForcePairs(const std::vector<dGeomID> &geoms) {
  std::map<Pair, int> counts;
  for (size_t i = 0; i < geoms.size(); i++)
    for (size_t j = i + 1; j < geoms.size(); j++)
      if (mustReport(geoms[i], geoms[j])) counts[std::minmax(geoms[i], geoms[j])] = 1;
  return counts;
}

}  // namespace spaces_test

#endif
