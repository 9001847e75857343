// Warm starting of the iterative stepper: the row forces one step leaves for the next, kept per persistent
// joint in the joint and per contact in a world-owned memory of last step's contacts.
#ifndef KYN_SRC_SOLVER_WARM_START_H
#define KYN_SRC_SOLVER_WARM_START_H

#include <cstdint>

#include <kyn/common.h>

#include "core/arena.h"
#include "core/base.h"
#include "solver/row_builder.h"

struct dxWorld;
struct dxJoint;
struct dxGeom;

// Last step's contacts and the force each carried, found again by geom pair and by position on the bodies.
// Two generations are kept: the one being written by this step's islands and the one written by the step
// before, which this step reads. A generation holds each geom pair's contacts next to each other (a run),
// four to a quad whose lanes hold the contacts' coordinates side by side, so that a lookup measures four
// candidates at once; its runs in the order they were started; and a table of run indices keyed on the
// pair (open addressing, at least twice as many slots as runs). A lookup tries the pair of the lookup
// before it first (a pair's contacts follow each other), then the run after that one, and probes the table
// only when neither is the pair. Storage grows to the largest step seen and is reused after that.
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
  // the nearest such one, of equally near ones the one recorded last. False when there is none.
  bool find(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3], dReal reach,
            dReal force[3]) const;

  // Records a contact of this step with zero force and returns its index in this step's generation.
  int add(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3]);
  // Sets the force of a contact add recorded this step.
  void setForce(int index, const dReal force[3]) {
    Quad &q = current_.quad[index >> 2];
    for (int k = 0; k < 3; ++k) q.force[k][index & 3] = force[k];
  }
  void store(const dxGeom *g1, const dxGeom *g2, const dReal p1[3], const dReal p2[3], const dReal force[3]) {
    setForce(add(g1, g2, p1, p2), force);
  }

  int lastCount() const { return last_.count; }
  // This step's lookups so far and how many of them found a contact.
  int lookups() const { return lookups_; }
  int matches() const { return matches_; }

 private:
  // Four contacts of one run, coordinate by coordinate; the points of an unused lane are NaN, which is
  // within no distance.
  struct Quad {
    dReal p1[3][4], p2[3][4];
    dReal force[3][4];
  };
  struct Run {
    const dxGeom *g1, *g2;
    int firstQuad, count;  // the pair's contacts: lanes 0 to count - 1 of the quads from firstQuad on
  };
  struct Generation {
    Quad *quad = nullptr;
    int *runOf = nullptr;  // the run of each quad
    int quads = 0, quadCapacity = 0;
    int count = 0;  // contacts
    Run *run = nullptr;
    int runs = 0, runCapacity = 0;
    int lastRun = -1;      // the run of the contact added last
    int *table = nullptr;  // run indices by pair hash, -1 where free; filled when the generation is read
    int tableSize = 0;
  };
  static unsigned hashPair(const dxGeom *g1, const dxGeom *g2);
  static void growQuads(Generation &g, int need);
  static void release(Generation &g);
  static int appendQuad(Generation &g, int run);
  static void reserveRuns(Generation &g, int need);
  void startRun(const dxGeom *g1, const dxGeom *g2);
  // Makes last_ readable: joins the runs of a pair that met again after others (the contacts moved, in the
  // order they were added, through the spare generation's storage) and fills the table.
  void prepareForReading();
  int probe(const dxGeom *g1, const dxGeom *g2) const;

  Generation last_, current_;
  int *scratch_ = nullptr;  // four arrays of scratchRuns_ each, per run of last_ while joining runs
  int scratchRuns_ = 0;
  mutable int lookups_ = 0, matches_ = 0;
  mutable int lastFound_ = -1;  // the run of last_ the previous lookup found, or -1
};

// What dxKeepWarmStartForces needs of an island's joint from dxWarmStartForces.
struct dxContactKey;

// The start forces of an island's rows (m, in the arena), warm_start times what each row ended the last
// step with, clamped to the row's bounds: a persistent joint's from the joint, a contact's from the last
// step's contact it continues (the carried world-frame force projected onto the row's direction), 0 where
// there is none. The layout is the packed rows as the joints wrote them. Records this step's contacts in the
// world's contact memory, and sets *keys to the joints' keys (in the arena) for dxKeepWarmStartForces.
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
