// Warm starting of the iterative stepper: last step's contacts, kept by geom pair and matched by position.
#include "core/report.h"

#include "solver/warm_start.h"

#include <cstdint>
#include <cstring>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>
#include <kyn/memory.h>

#include "joints/contact.h"
#include "collision/geom.h"
#include "joints/joint.h"
#include "world/records.h"

// The memory owns both entry arrays and the table of chain heads. dFree is told the size of each
// block, so capacity and tableSize_ must stay the element counts that were allocated.
dxContactMemory::~dxContactMemory() {
  dFree(last_.entry, sizeof(Entry) * last_.capacity);
  dFree(current_.entry, sizeof(Entry) * current_.capacity);
  dFree(head_, sizeof(int) * tableSize_);
}

// The order of the two geoms matters to the hash, so callers must pass a pair the same way round
// each time, as setContactKey arranges. The final shift folds high bits into the low ones, the
// part the slot mask keeps.
unsigned dxContactMemory::hashPair(const dxGeom *g1, const dxGeom *g2) {
  const uint64_t a = reinterpret_cast<uintptr_t>(g1), b = reinterpret_cast<uintptr_t>(g2);
  uint64_t h = (a >> 4) * 0x9E3779B97F4A7C15ull ^ (b >> 4) * 0xC2B2AE3D27D4EB4Full;
  return unsigned(h ^ (h >> 29));
}

// Doubles from 64 until the need fits, so 65 entries get room for 128. The entries may move, which
// leaves older references into the array dangling.
void dxContactMemory::grow(Generation &g, int need) {
  if (need <= g.capacity) return;
  int capacity = g.capacity > 0 ? g.capacity : 64;
  while (capacity < need) capacity *= 2;
  Entry *fresh = static_cast<Entry *>(dAlloc(sizeof(Entry) * capacity));
  if (g.count > 0) std::memcpy(fresh, g.entry, sizeof(Entry) * g.count);
  dFree(g.entry, sizeof(Entry) * g.capacity);
  g.entry = fresh;
  g.capacity = capacity;
}

// Must run before a step's lookups and stores: find reads only last_ and store writes only
// current_, so a stored contact can be found only after the next call. The spent generation's
// array is reused for the new one.
void dxContactMemory::beginStep() {
  Generation spent = last_;
  last_ = current_;
  current_ = spent;
  current_.count = 0;
  lookups_ = matches_ = 0;

  // Chain heads for the generation now read: at least twice as many heads as entries.
  int size = 16;
  while (size < 2 * last_.count) size *= 2;
  // The table never shrinks, and its size stays a power of two so that size - 1 works as a mask.
  // With 100 entries the size becomes 256, the first doubling of 16 that reaches 200.
  if (size > tableSize_) {
    dFree(head_, sizeof(int) * tableSize_);
    head_ = static_cast<int *>(dAlloc(sizeof(int) * size));
    tableSize_ = size;
  }
  // All heads are cleared, beyond the size just computed too, because the mask covers the whole
  // table.
  for (int i = 0; i < tableSize_; ++i) head_[i] = -1;
  const unsigned mask = unsigned(tableSize_ - 1);
  for (int i = 0; i < last_.count; ++i) {
    Entry &e = last_.entry[i];
    const unsigned slot = hashPair(e.g1, e.g2) & mask;
    e.next = head_[slot];
    head_[slot] = i;
  }
}

// Walks the chain of the pair's slot and takes the nearest stored contact within reach. On failure
// force is left untouched.
bool dxContactMemory::find(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3],
                           dReal reach, dReal force[3]) const {
  ++lookups_;
  if (last_.count == 0) return false;
  const dReal reach2 = reach * reach;
  const Entry *best = nullptr;
  dReal bestDistance = 0;
  for (int i = head_[hashPair(g1, g2) & unsigned(tableSize_ - 1)]; i >= 0; i = last_.entry[i].next) {
    const Entry &e = last_.entry[i];
    // Different pairs can share a slot, so the geoms themselves are compared.
    if (e.g1 != g1 || e.g2 != g2) continue;
    dReal d1 = 0, d2 = 0;
    for (int k = 0; k < 3; ++k) {
      d1 += (e.p1[k] - p1[k]) * (e.p1[k] - p1[k]);
      d2 += (e.p2[k] - p2[k]) * (e.p2[k] - p2[k]);
    }
    // The point must have stayed within reach on both bodies. With reach 0.02, shifts of 0.01 and
    // 0.03 give 0.0001 and 0.0009 against 0.0004, so the entry is rejected. A reach of 0 still
    // accepts identical points.
    if (d1 > reach2 || d2 > reach2) continue;
    const dReal d = d1 + d2;
    if (best == nullptr || d < bestDistance) {
      best = &e;
      bestDistance = d;
    }
  }
  if (best == nullptr) return false;
  ++matches_;
  for (int k = 0; k < 3; ++k) force[k] = best->force[k];
  return true;
}

void dxContactMemory::store(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3],
                            const dReal force[3]) {
  // Growing comes first, since it may move the array that the reference below points into.
  grow(current_, current_.count + 1);
  Entry &e = current_.entry[current_.count++];
  e.g1 = g1;
  e.g2 = g2;
  for (int k = 0; k < 3; ++k) {
    e.p1[k] = p1[k];
    e.p2[k] = p2[k];
    e.force[k] = force[k];
  }
  e.next = -1;
}

dxContactMemory *dxWorldContactMemory(dxWorld *world) {
  if (world->contactMemory == nullptr) world->contactMemory = new dxContactMemory;
  return world->contactMemory;
}

void dxWorldReleaseContactMemory(dxWorld *world) {
  delete world->contactMemory;
  world->contactMemory = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Start forces of the iterative stepper

namespace {

// Subtracting the body's position and applying the transposed rotation gives coordinates that stay
// the same while the point moves with the body, so they can be compared across steps.
void pointInBodyFrame(const dxGeom *g, const dReal *pos, dReal p[3]) {
  const dxBody *b = g->body;
  if (b == nullptr) {
    for (int k = 0; k < 3; ++k) p[k] = pos[k];
    return;
  }
  dVector3 d;
  dSubtractVectors3(d, pos, b->posr.pos);
  dMULTIPLY1_331(p, b->posr.R, d);
}

}  // namespace

// A contact in the order-free form the memory keeps: its geoms by address (ga < gb), the point in the frame
// of each geom's body (world frame for a geom without one), and the sign that turns the force on the joint's
// body 1 into the force on ga's side. For a joint that is no contact, and for a contact the host made without
// both geoms (which the memory cannot find again), kind says so and the rest is unset.
struct dxContactKey {
  enum Kind { Persistent, Contact, ContactWithoutGeoms };
  Kind kind;
  const dxGeom *ga, *gb;
  dReal pa[3], pb[3];
  dReal sign;
};

namespace {

void setContactKey(const dxJointContact *c, dxContactKey &key) {
  const dxGeom *g1 = c->contact.geom.g1, *g2 = c->contact.geom.g2;
  if (g1 == nullptr || g2 == nullptr) {
    key.kind = dxContactKey::ContactWithoutGeoms;
    return;
  }
  key.kind = dxContactKey::Contact;
  // A contact reported as (g1, g2) in one step and (g2, g1) in the next gets the same key.
  const bool inOrder = reinterpret_cast<uintptr_t>(g1) < reinterpret_cast<uintptr_t>(g2);
  key.ga = inOrder ? g1 : g2;
  key.gb = inOrder ? g2 : g1;
  pointInBodyFrame(key.ga, c->contact.geom.pos, key.pa);
  pointInBodyFrame(key.gb, c->contact.geom.pos, key.pb);
  key.sign = (key.ga->body != nullptr && key.ga->body == c->node[0].body) ? REAL(1.0) : REAL(-1.0);
}

}  // namespace

// Sets each joint's start forces from the previous ones, scaled by the warm start factor and
// clamped to the row bounds. The keys are indexed like rows.joint and are needed again by
// dxKeepWarmStartForces after the solve.
dReal *dxWarmStartForces(dxWorld *world, dxArena *arena, const dxIslandRows &rows, const dxRowLayout &layout,
                         const dxContactKey **keysOut) {
  const dReal factor = world->qs.warm_start;
  const dReal reach = world->qs.match_distance;
  dxContactMemory *memory = dxWorldContactMemory(world);
  dReal *lambda0 = arena->allocArray<dReal>(rows.m);
  dxContactKey *keys = arena->allocArray<dxContactKey>(rows.nj > 0 ? rows.nj : 1);
  for (int i = 0; i < rows.nj; ++i) {
    dxJoint *j = rows.joint[i];
    const int jm = rows.info[i].m;
    const int o = rows.ofs[i];
    dxContactKey &key = keys[i];
    if (j->type() == dJointTypeContact) {
      // The rows' body-1 linear parts are the contact's orthonormal directions (normal, then friction).
      setContactKey(static_cast<const dxJointContact *>(j), key);
      dReal force[3];
      const bool found =
          key.kind == dxContactKey::Contact && memory->find(key.ga, key.gb, key.pa, key.pb, reach, force);
      // The sign is 1 or -1 and so its own inverse: the same factor used in storing turns the
      // force back to the joint's body 1.
      if (found)
        for (int e = 0; e < 3; ++e) force[e] *= key.sign;
      // The stored force is a world vector, so projecting it on the current directions works even
      // if the friction axes have turned. With factor 0.5, a force (0, 0, 10) starts a row along
      // (0, 0, 1) at 5.
      for (int k = 0; k < jm; ++k)
        lambda0[o + k] = found ? factor * dDOT(layout.body1(o, k), force) : REAL(0.0);
    } else {
      key.kind = dxContactKey::Persistent;
      for (int k = 0; k < jm; ++k) lambda0[o + k] = factor * j->lambda[k];
    }
    // Within the bounds the sweeps would hold it to: friction within the pyramid of the start normal force.
    for (int k = 0; k < jm; ++k) {
      const int r = o + k;
      dReal lo = rows.lo[r], hi = rows.hi[r];
      if (rows.findex[r] >= 0) {
        // The normal row should precede its friction rows, so that its force is already clamped
        // when read here. A normal force of 10 and a coefficient of 0.5 limit friction to -5..5.
        const dReal normal = lambda0[rows.findex[r]];
        // An infinite coefficient times a zero normal force would be NaN, and both comparisons
        // below would then let the start force through.
        hi = (normal == 0) ? REAL(0.0) : dFabs(hi * normal);
        lo = -hi;
      }
      if (lambda0[r] < lo) lambda0[r] = lo;
      if (lambda0[r] > hi) lambda0[r] = hi;
    }
  }
  *keysOut = keys;
  return lambda0;
}

// Needs the rows in the same order as when the keys were made. Contacts without geoms are skipped.
void dxKeepWarmStartForces(dxWorld *world, const dxIslandRows &rows, const dxRowLayout &layout,
                           const dReal *lambda, const dxContactKey *keys) {
  dxContactMemory *memory = dxWorldContactMemory(world);
  for (int i = 0; i < rows.nj; ++i) {
    dxJoint *j = rows.joint[i];
    const int jm = rows.info[i].m;
    const int o = rows.ofs[i];
    const dxContactKey &key = keys[i];
    if (key.kind == dxContactKey::Contact) {
      // Row forces are summed along their directions: 10 along (0, 0, 1) and 3 along (1, 0, 0) are
      // kept as (3, 0, 10), independent of the axes chosen.
      dReal force[3] = {0, 0, 0};
      for (int k = 0; k < jm; ++k) {
        const dReal *d = layout.body1(o, k);
        for (int e = 0; e < 3; ++e) force[e] += lambda[o + k] * d[e];
      }
      for (int e = 0; e < 3; ++e) force[e] *= key.sign;
      memory->store(key.ga, key.gb, key.pa, key.pb, force);
    } else if (key.kind == dxContactKey::Persistent) {
      // Unused entries are zeroed, so a row the joint gains later does not start from an outdated
      // force.
      for (int k = 0; k < 6; ++k) j->lambda[k] = k < jm ? lambda[o + k] : REAL(0.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void dWorldSetQuickStepWarmStart(dWorldID w, dReal factor) {
  dAASSERT(w);
  if (!(factor > 0)) factor = 0;  // NaN too
  if (factor > 1) factor = 1;
  w->qs.warm_start = factor;
}

dReal dWorldGetQuickStepWarmStart(dWorldID w) {
  dAASSERT(w);
  return w->qs.warm_start;
}

void dWorldSetQuickStepContactMatchDistance(dWorldID w, dReal distance) {
  dAASSERT(w);
  // The negated test turns NaN into 0 as well.
  if (!(distance > 0)) distance = 0;
  w->qs.match_distance = distance;
}

dReal dWorldGetQuickStepContactMatchDistance(dWorldID w) {
  dAASSERT(w);
  return w->qs.match_distance;
}
