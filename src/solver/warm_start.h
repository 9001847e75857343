// Warm starting of the iterative stepper: the row forces one step leaves for the next, kept per persistent
// joint in the joint and per contact in a world-owned memory of last step's contacts.
#ifndef KYN_SRC_SOLVER_WARM_START_H
#define KYN_SRC_SOLVER_WARM_START_H

#include <kyn/common.h>

#include "core/arena.h"
#include "core/base.h"
#include "solver/row_builder.h"

struct dxWorld;
struct dxJoint;
struct dxGeom;

// Last step's contacts and the force each carried, found again by geom pair and by position on the bodies.
// Two generations are kept: the one being written by this step's islands and the one written by the step
// before, which this step reads. Storage grows to the largest step seen and is reused after that.
class dxContactMemory : public dBase {
 public:
  dxContactMemory() = default;
  ~dxContactMemory();
  dxContactMemory(const dxContactMemory &) = delete;
  dxContactMemory &operator=(const dxContactMemory &) = delete;

  // Starts a step: what the last step wrote becomes what this step reads.
  void beginStep();

  // The force (world frame) of the last step's contact of the same geom pair whose points on body 1 and
  // body 2 (each in that body's frame; world frame without body 2) both lie within `reach` of p1 and p2:
  // the nearest such one. False when there is none.
  bool find(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3], dReal reach,
            dReal force[3]) const;

  // Records a contact of this step.
  void store(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3], const dReal force[3]);

  int lastCount() const { return last_.count; }
  // This step's lookups so far and how many of them found a contact.
  int lookups() const { return lookups_; }
  int matches() const { return matches_; }

 private:
  struct Entry {
    const dxGeom *g1, *g2;
    dReal p1[3], p2[3];
    dReal force[3];
    int next;  // next entry of the same pair in the table's chain, or -1
  };
  struct Generation {
    Entry *entry = nullptr;
    int count = 0, capacity = 0;
  };
  static unsigned hashPair(const dxGeom *g1, const dxGeom *g2);
  void grow(Generation &g, int need);

  Generation last_, current_;
  int *head_ = nullptr;  // chain heads of last_, by pair hash; tableSize_ entries (a power of two)
  int tableSize_ = 0;
  mutable int lookups_ = 0, matches_ = 0;
};

// A contact of an island as the memory knows it: its geom pair and its point on each side.
struct dxContactKey;

// The start forces of an island's rows (m, in the arena), warm_start times what each row ended the last
// step with, clamped to the row's bounds: a persistent joint's from the joint, a contact's from the last
// step's contact it continues (the carried world-frame force projected onto the row's direction), 0 where
// there is none. The layout is the packed rows as the joints wrote them. *keys is set to the joints' keys
// (in the arena), which stay valid for dxKeepWarmStartForces while the bodies have not moved.
dReal *dxWarmStartForces(dxWorld *world, dxArena *arena, const dxIslandRows &rows, const dxRowLayout &layout,
                         const dxContactKey **keys);

// Keeps the forces of this step's rows for the next: in each persistent joint, and for each contact as the
// world-frame force on body 1 in the world's contact memory, under the key dxWarmStartForces made for it.
void dxKeepWarmStartForces(dxWorld *world, const dxIslandRows &rows, const dxRowLayout &layout,
                           const dReal *lambda, const dxContactKey *keys);

// The world's contact memory, created on first use and kept until the world is destroyed.
dxContactMemory *dxWorldContactMemory(dxWorld *world);
void dxWorldReleaseContactMemory(dxWorld *world);

#endif
