// Warm starting of the iterative stepper: last step's contacts, kept by geom pair and matched by position.
#include "core/report.h"

#include "solver/warm_start.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <kyn/extensions.h>
#include <kyn/kynmath.h>
#include <kyn/memory.h>

#include "joints/contact.h"
#include "collision/geom.h"
#include "joints/joint.h"
#include "math/simd4.h"
#include "world/records.h"

dxContactMemory::~dxContactMemory() {
  release(last_);
  release(current_);
  dFree(scratch_, sizeof(int) * 4 * scratchRuns_);
}

void dxContactMemory::release(Generation &g) {
  dFree(g.quad, sizeof(Quad) * g.quadCapacity);
  dFree(g.runOf, sizeof(int) * g.quadCapacity);
  dFree(g.run, sizeof(Run) * g.runCapacity);
  dFree(g.table, sizeof(int) * g.tableSize);
  g = Generation();
}

unsigned dxContactMemory::hashPair(const dxGeom *g1, const dxGeom *g2) {
  const uint64_t a = reinterpret_cast<uintptr_t>(g1), b = reinterpret_cast<uintptr_t>(g2);
  const uint64_t h = (a >> 4) * 0x9E3779B97F4A7C15ull ^ (b >> 4) * 0xC2B2AE3D27D4EB4Full;
  return unsigned(h ^ (h >> 29));
}

void dxContactMemory::growQuads(Generation &g, int need) {
  if (need <= g.quadCapacity) return;
  int capacity = g.quadCapacity > 0 ? g.quadCapacity : 64;
  while (capacity < need) capacity *= 2;
  Quad *quad = static_cast<Quad *>(dAlloc(sizeof(Quad) * capacity));
  int *runOf = static_cast<int *>(dAlloc(sizeof(int) * capacity));
  if (g.quads > 0) {
    std::memcpy(quad, g.quad, sizeof(Quad) * g.quads);
    std::memcpy(runOf, g.runOf, sizeof(int) * g.quads);
  }
  dFree(g.quad, sizeof(Quad) * g.quadCapacity);
  dFree(g.runOf, sizeof(int) * g.quadCapacity);
  g.quad = quad;
  g.runOf = runOf;
  g.quadCapacity = capacity;
}

// A quad of `run` after the generation's last one, its lanes unused.
int dxContactMemory::appendQuad(Generation &g, int run) {
  if (g.quads == g.quadCapacity) growQuads(g, g.quads + 1);
  const int q = g.quads++;
  Quad &quad = g.quad[q];
  const dReal unused = std::numeric_limits<dReal>::quiet_NaN();
  for (int k = 0; k < 3; ++k)
    for (int lane = 0; lane < 4; ++lane) {
      quad.p1[k][lane] = quad.p2[k][lane] = unused;
      quad.force[k][lane] = 0;
    }
  g.runOf[q] = run;
  return q;
}

void dxContactMemory::reserveRuns(Generation &g, int need) {
  if (need <= g.runCapacity) return;
  int capacity = g.runCapacity > 0 ? g.runCapacity : 64;
  while (capacity < need) capacity *= 2;
  Run *run = static_cast<Run *>(dAlloc(sizeof(Run) * capacity));
  if (g.runs > 0) std::memcpy(run, g.run, sizeof(Run) * g.runs);
  dFree(g.run, sizeof(Run) * g.runCapacity);
  g.run = run;
  g.runCapacity = capacity;
}

void dxContactMemory::startRun(const dxGeom *g1, const dxGeom *g2) {
  Generation &g = current_;
  if (g.runs == g.runCapacity) reserveRuns(g, g.runs + 1);
  g.run[g.runs] = Run{g1, g2, g.quads, 0};
  g.lastRun = g.runs++;
}

int dxContactMemory::add(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3]) {
  Generation &g = current_;
  if (g.lastRun < 0 || g.run[g.lastRun].g1 != g1 || g.run[g.lastRun].g2 != g2) startRun(g1, g2);
  Run &run = g.run[g.lastRun];
  // The run is the last one started, so its quads are the generation's last.
  const int lane = run.count & 3;
  const int q = lane == 0 ? appendQuad(g, g.lastRun) : g.quads - 1;
  Quad &quad = g.quad[q];
  for (int k = 0; k < 3; ++k) {
    quad.p1[k][lane] = p1[k];
    quad.p2[k][lane] = p2[k];
  }
  ++run.count;
  ++g.count;
  return 4 * q + lane;
}

void dxContactMemory::prepareForReading() {
  Generation &g = last_;
  if (g.runs == 0) return;  // (nothing to find: probe asks no table)
  int size = 16;
  while (size < 2 * g.runs) size *= 2;
  if (size > g.tableSize) {
    dFree(g.table, sizeof(int) * g.tableSize);
    g.table = static_cast<int *>(dAlloc(sizeof(int) * size));
    g.tableSize = size;
  }
  if (g.runs > scratchRuns_) {
    dFree(scratch_, sizeof(int) * 4 * scratchRuns_);
    scratchRuns_ = g.runCapacity;
    scratch_ = static_cast<int *>(dAlloc(sizeof(int) * 4 * scratchRuns_));
  }
  int *const first = scratch_;  // the first run of each run's pair
  const unsigned mask = unsigned(g.tableSize - 1);
  bool join = false;
  std::memset(g.table, 0xff, sizeof(int) * g.tableSize);
  for (int r = 0; r < g.runs; ++r) {
    const Run &run = g.run[r];
    unsigned slot = hashPair(run.g1, run.g2) & mask;
    while (g.table[slot] >= 0 && (g.run[g.table[slot]].g1 != run.g1 || g.run[g.table[slot]].g2 != run.g2))
      slot = (slot + 1) & mask;
    if (g.table[slot] < 0) g.table[slot] = r;
    join |= g.table[slot] != r;
    first[r] = g.table[slot];
  }
  if (!join) return;

  // A pair whose contacts came in several runs: its later runs join its first, its contacts in the order
  // they were added, the joined runs in the order of their first contacts. They are written to the spare
  // generation's storage, which then becomes last_'s.
  int *const total = scratch_ + scratchRuns_, *const joined = total + scratchRuns_;
  int *const placed = joined + scratchRuns_;
  for (int r = 0; r < g.runs; ++r) total[r] = placed[r] = 0;
  for (int r = 0; r < g.runs; ++r) total[first[r]] += g.run[r].count;
  Generation &spare = current_;
  dIASSERT(spare.quads == 0 && spare.runs == 0);
  reserveRuns(spare, g.runs);
  for (int r = 0; r < g.runs; ++r) {
    if (first[r] != r) continue;
    joined[r] = spare.runs;
    spare.run[spare.runs] = Run{g.run[r].g1, g.run[r].g2, spare.quads, total[r]};
    for (int q = 0; q < (total[r] + 3) / 4; ++q) appendQuad(spare, spare.runs);
    ++spare.runs;
  }
  for (int r = 0; r < g.runs; ++r) {
    const Run &source = g.run[r];
    const Run &target = spare.run[joined[first[r]]];
    for (int i = 0; i < source.count; ++i) {
      const Quad &from = g.quad[source.firstQuad + (i >> 2)];
      const int at = placed[first[r]]++;
      Quad &to = spare.quad[target.firstQuad + (at >> 2)];
      for (int k = 0; k < 3; ++k) {
        to.p1[k][at & 3] = from.p1[k][i & 3];
        to.p2[k][at & 3] = from.p2[k][i & 3];
        to.force[k][at & 3] = from.force[k][i & 3];
      }
    }
  }
  spare.count = g.count;
  // The generations trade everything but their tables.
  std::swap(spare.table, g.table);
  std::swap(spare.tableSize, g.tableSize);
  std::swap(g, spare);
  spare.quads = spare.runs = spare.count = 0;
  spare.lastRun = -1;
  std::memset(g.table, 0xff, sizeof(int) * g.tableSize);
  for (int r = 0; r < g.runs; ++r) {
    unsigned slot = hashPair(g.run[r].g1, g.run[r].g2) & mask;
    while (g.table[slot] >= 0) slot = (slot + 1) & mask;
    g.table[slot] = r;
  }
}

void dxContactMemory::beginStep() {
  std::swap(last_, current_);
  current_.quads = current_.runs = current_.count = 0;
  current_.lastRun = -1;
  prepareForReading();
  lookups_ = matches_ = 0;
  lastFound_ = -1;
}

int dxContactMemory::probe(const dxGeom *g1, const dxGeom *g2) const {
  const Generation &g = last_;
  if (g.runs == 0) return -1;
  const unsigned mask = unsigned(g.tableSize - 1);
  for (unsigned slot = hashPair(g1, g2) & mask; g.table[slot] >= 0; slot = (slot + 1) & mask) {
    const Run &run = g.run[g.table[slot]];
    if (run.g1 == g1 && run.g2 == g2) return g.table[slot];
  }
  return -1;
}

bool dxContactMemory::find(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3],
                           dReal reach, dReal force[3]) const {
  using kyn::F4;
  ++lookups_;
  const Generation &g = last_;
  // The pair of the previous lookup, the one after it in last step's order, or the table's answer.
  int r = lastFound_;
  if (r < 0 || g.run[r].g1 != g1 || g.run[r].g2 != g2) {
    r = lastFound_ + 1;
    if (r >= g.runs || g.run[r].g1 != g1 || g.run[r].g2 != g2) r = probe(g1, g2);
    if (r < 0) return false;
    lastFound_ = r;
  }
  const Run &run = g.run[r];
  // The squared distances |c1 - p1|^2 and |c2 - p2|^2 of four candidates at a time, each summed x, y, z in
  // that order; the nearest within reach on both sides, scanned from the last recorded on.
  const dReal reach2 = reach * reach;
  const F4 x1 = kyn::splat4(p1[0]), y1 = kyn::splat4(p1[1]), z1 = kyn::splat4(p1[2]);
  const F4 x2 = kyn::splat4(p2[0]), y2 = kyn::splat4(p2[1]), z2 = kyn::splat4(p2[2]);
  int best = -1;
  dReal bestDistance = 0;
  for (int q = run.firstQuad + ((run.count - 1) >> 2); q >= run.firstQuad; --q) {
    const Quad &c = g.quad[q];
    const F4 dx1 = kyn::load4(c.p1[0]) - x1, dy1 = kyn::load4(c.p1[1]) - y1, dz1 = kyn::load4(c.p1[2]) - z1;
    const F4 dx2 = kyn::load4(c.p2[0]) - x2, dy2 = kyn::load4(c.p2[1]) - y2, dz2 = kyn::load4(c.p2[2]) - z2;
    const F4 d1 = (dx1 * dx1 + dy1 * dy1) + dz1 * dz1;
    const F4 d2 = (dx2 * dx2 + dy2 * dy2) + dz2 * dz2;
    const F4 d = d1 + d2;
    for (int lane = 3; lane >= 0; --lane) {
      const bool nearer =
          (d1[lane] <= reach2) & (d2[lane] <= reach2) & ((best < 0) | (d[lane] < bestDistance));
      best = nearer ? 4 * q + lane : best;
      bestDistance = nearer ? d[lane] : bestDistance;
    }
  }
  if (best < 0) return false;
  ++matches_;
  const Quad &c = g.quad[best >> 2];
  for (int k = 0; k < 3; ++k) force[k] = c.force[k][best & 3];
  return true;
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

// How a joint's rows start and are kept: a persistent joint from and in the joint, a contact the host made
// without both geoms (which the memory cannot find again) from zero and not at all, any other contact under
// `index` in this step's generation of the contact memory. `sign` turns the force on the joint's body 1
// into the force on the side of the pair's first geom, the one of lower address.
struct dxContactKey {
  enum Kind { Persistent, Contact, ContactWithoutGeoms };
  Kind kind;
  int index;
  dReal sign;
};

namespace {

// The world-frame point pos in the frame of g's body, p = R^T (pos - x); in the world frame without a body.
inline void pointInBodyFrame(const dxGeom *g, const dReal *pos, dReal p[3]) {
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
    dReal start[6];
    if (j->type() == dJointTypeContact) {
      const dContactGeom &contact = static_cast<const dxJointContact *>(j)->contact.geom;
      const dxGeom *g1 = contact.g1, *g2 = contact.g2;
      dReal force[3] = {0, 0, 0};
      bool found = false;
      if (g1 == nullptr || g2 == nullptr) {
        key.kind = dxContactKey::ContactWithoutGeoms;
      } else {
        // The pair in the order of the geoms' addresses, whichever order the host named them in.
        const bool inOrder = reinterpret_cast<uintptr_t>(g1) < reinterpret_cast<uintptr_t>(g2);
        const dxGeom *ga = inOrder ? g1 : g2, *gb = inOrder ? g2 : g1;
        dReal pa[3], pb[3];
        pointInBodyFrame(ga, contact.pos, pa);
        pointInBodyFrame(gb, contact.pos, pb);
        key.kind = dxContactKey::Contact;
        key.sign = (ga->body != nullptr && ga->body == j->node[0].body) ? REAL(1.0) : REAL(-1.0);
        key.index = memory->add(ga, gb, pa, pb);
        found = memory->find(ga, gb, pa, pb, reach, force);
        for (int e = 0; e < 3; ++e) force[e] *= key.sign;
      }
      // The rows' body-1 linear parts are the contact's orthonormal directions (normal, then friction).
      for (int k = 0; k < jm; ++k) {
        const dReal projected = factor * dDOT(layout.body1(o, k), force);
        start[k] = found ? projected : REAL(0.0);
      }
    } else {
      key.kind = dxContactKey::Persistent;
      for (int k = 0; k < jm; ++k) start[k] = factor * j->lambda[k];
    }
    // Within the bounds the sweeps would hold it to: friction within the pyramid of the start normal force,
    // that of a row of the same joint.
    for (int k = 0; k < jm; ++k) {
      const int r = o + k;
      const bool friction = rows.findex[r] >= 0;
      const int normalRow = friction ? rows.findex[r] - o : 0;
      dIASSERT(normalRow >= 0 && normalRow < jm);
      const dReal normal = start[normalRow];
      const dReal bound = normal == 0 ? REAL(0.0) : dFabs(rows.hi[r] * normal);
      const dReal lo = friction ? -bound : rows.lo[r];
      const dReal hi = friction ? bound : rows.hi[r];
      dReal value = start[k];
      value = value < lo ? lo : value;
      value = value > hi ? hi : value;
      start[k] = value;
      lambda0[r] = value;
    }
  }
  *keysOut = keys;
  return lambda0;
}

void dxKeepWarmStartForces(dxWorld *world, const dxIslandRows &rows, const dxRowLayout &layout,
                           const dReal *lambda, const dxContactKey *keys) {
  dxContactMemory *memory = dxWorldContactMemory(world);
  for (int i = 0; i < rows.nj; ++i) {
    const int jm = rows.info[i].m;
    const int o = rows.ofs[i];
    const dxContactKey &key = keys[i];
    if (key.kind == dxContactKey::Contact) {
      dReal force[3] = {0, 0, 0};
      for (int k = 0; k < jm; ++k) {
        const dReal *d = layout.body1(o, k);
        for (int e = 0; e < 3; ++e) force[e] += lambda[o + k] * d[e];
      }
      for (int e = 0; e < 3; ++e) force[e] *= key.sign;
      memory->setForce(key.index, force);
    } else if (key.kind == dxContactKey::Persistent) {
      dxJoint *j = rows.joint[i];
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
