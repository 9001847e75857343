// The sweep-and-prune space: boxes sorted along one axis by a radix sort that remembers the last order, and
// swept for overlaps on the other two.
#ifndef KYN_SRC_COLLISION_SPACES_SAP_SPACE_H
#define KYN_SRC_COLLISION_SPACES_SAP_SPACE_H

#include <cstddef>
#include <cstdint>

#include "collision/spaces/space.h"
#include "core/array.h"

// Sorts single-precision keys into ascending numeric order by four byte-wise counting passes, least significant
// first. The ranks of the last sort are kept: keys that are still in that order cost one pass over them.
struct RaixSortContext {
  std::size_t mCurrentSize;         // capacity of each rank array
  std::size_t mCurrentUtilization;  // number of keys of the last sort
  bool mRanksValid;                 // mPrimaryRanks holds the order of the last sort
  std::uint32_t *mRanksBuffer;      // one block of 2 * mCurrentSize ranks: both arrays
  std::uint32_t *mPrimaryRanks;     // the current rank array, within mRanksBuffer

  RaixSortContext();
  ~RaixSortContext();
  RaixSortContext(const RaixSortContext &) = delete;
  RaixSortContext &operator=(const RaixSortContext &) = delete;

  // The indices of the `count` keys in ascending order (negative zero before positive zero; equal keys in an
  // order the passes give). The result stays valid until the next call.
  const std::uint32_t *RadixSort(const float *keys, std::size_t count);
  std::size_t GetCurrentSize() const { return mCurrentSize; }

 private:
  void AllocateRanks(std::size_t count);
  void FreeRanks();
};

struct dxSAPSpace : public dxSpace {
  // A candidate pair: positions in TmpGeomList.
  struct Pair {
    std::uint32_t id0, id1;
  };
  // The state of one collide call. A near callback may collide the same space again: the inner call then uses
  // storage of its own.
  struct Work {
    dArray<dxGeom *> TmpGeomList;     // enabled geoms with a finite box along the sorted axis
    dArray<dxGeom *> TmpInfGeomList;  // enabled geoms unbounded (or undefined) along the sorted axis
    dArray<float> poslist;            // sort keys, with a sentinel behind them
    dArray<Pair> pairs;               // candidate pairs of the sweep
    RaixSortContext sortContext;
  };

  dArray<dxGeom *> DirtyList;  // geoms added or moved since the last clean-up; index in each geom's `next`
  dArray<dxGeom *> GeomList;   // clean geoms; index in each geom's `tome`
  int ax0idx, ax1idx, ax2idx;  // AABB index of the minimum along the sorted, second and third axis
  Work work;
  int work_busy;  // a collide of this space is using `work`

  dxSAPSpace(dSpaceID space, int axisorder);
  ~dxSAPSpace() override;

  // The space's own box is infinite: it is set at construction and never recomputed.
  void computeAABB() override;
  dxGeom *getGeom(int i) override;
  void add(dxGeom *g) override;
  void remove(dxGeom *g) override;
  void dirty(dxGeom *g) override;
  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;
  void forEachGeom(dxGeomVisitor *visit, void *context) override;

 private:
  void BoxPruning(Work &w, int count);
};

#endif
