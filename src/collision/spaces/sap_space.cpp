// The sweep-and-prune space and its radix sort: boxes sorted by their minimum along one axis, each swept against
// the boxes that start before it ends, the other two axes tested on the way.
#include "core/report.h"

#include <cfloat>
#include <cstring>

#include "collision/spaces/sap_space.h"

// ---- Radix sort ----------------------------------------------------------------------------------------------

RaixSortContext::RaixSortContext()
    : mCurrentSize(0), mCurrentUtilization(0), mRanksValid(false), mRanksBuffer(nullptr), mPrimaryRanks(nullptr) {}

RaixSortContext::~RaixSortContext() { FreeRanks(); }

void RaixSortContext::AllocateRanks(std::size_t count) {
  dIASSERT(GetCurrentSize() == 0);
  mRanksBuffer = static_cast<std::uint32_t *>(dAlloc(2 * count * sizeof(std::uint32_t)));
  mPrimaryRanks = mRanksBuffer;
  mCurrentSize = count;
}

void RaixSortContext::FreeRanks() {
  if (mRanksBuffer) dFree(mRanksBuffer, 2 * mCurrentSize * sizeof(std::uint32_t));
  mRanksBuffer = nullptr;
  mPrimaryRanks = nullptr;
  mCurrentSize = 0;
}

const std::uint32_t *RaixSortContext::RadixSort(const float *keys, std::size_t count) {
  if (count != mCurrentUtilization) {
    if (count > mCurrentSize) {
      FreeRanks();
      AllocateRanks(count);
    }
    mRanksValid = false;
    mCurrentUtilization = count;
  }
  if (count == 0) return mPrimaryRanks;

  std::uint32_t *ranks = mPrimaryRanks;
  std::uint32_t *other = mRanksBuffer + (ranks == mRanksBuffer ? mCurrentSize : 0);

  // Keys already in the order of the last sort (or, without one, in index order) need no pass at all.
  if (mRanksValid) {
    std::size_t i = 1;
    while (i < count && keys[ranks[i - 1]] <= keys[ranks[i]]) i++;
    if (i == count) return ranks;
  } else {
    std::size_t i = 1;
    while (i < count && keys[i - 1] <= keys[i]) i++;
    if (i == count) {
      for (std::size_t k = 0; k < count; k++) ranks[k] = std::uint32_t(k);
      mRanksValid = true;
      return ranks;
    }
  }

  std::uint32_t histogram[4][256];
  std::memset(histogram, 0, sizeof(histogram));
  const std::uint32_t *bits = reinterpret_cast<const std::uint32_t *>(keys);
  for (std::size_t k = 0; k < count; k++) {
    const std::uint32_t v = bits[k];
    histogram[0][v & 0xff]++;
    histogram[1][(v >> 8) & 0xff]++;
    histogram[2][(v >> 16) & 0xff]++;
    histogram[3][v >> 24]++;
  }

  // The first pass reads the keys in index order; later passes read them in the order the previous pass left.
  bool identity = true;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(keys);
  for (int pass = 0; pass < 4; pass++) {
    const std::uint32_t *h = histogram[pass];
    // Little-endian: byte `pass` of key k lies at bytes[4 k + pass].
    const unsigned char firstByte = bytes[pass];
    const bool unique = h[firstByte] == count;
    std::uint32_t offsets[256];
    std::uint32_t negatives = 0;
    if (pass == 3)
      for (int b = 128; b < 256; b++) negatives += h[b];
    if (negatives == 0) {
      // An ordinary counting pass, or the last one when no key is negative.
      if (unique) continue;
      offsets[0] = 0;
      for (int b = 1; b < 256; b++) offsets[b] = offsets[b - 1] + h[b - 1];
      for (std::size_t k = 0; k < count; k++) {
        const std::uint32_t id = identity ? std::uint32_t(k) : ranks[k];
        other[offsets[bytes[4 * std::size_t(id) + pass]]++] = id;
      }
    } else {
      // The sign byte: negative keys (sign bit set) come first, in reverse order, since a larger magnitude is a
      // smaller number; the positive keys follow in order.
      if (unique) {
        // Every key negative with one top byte: only the reversal is left.
        for (std::size_t k = 0; k < count; k++) other[k] = identity ? std::uint32_t(count - 1 - k) : ranks[count - 1 - k];
      } else {
        offsets[0] = negatives;
        for (int b = 1; b < 128; b++) offsets[b] = offsets[b - 1] + h[b - 1];
        // Negative bytes fill from the end of their run downwards: offsets[b] is one past the run of byte b.
        offsets[255] = h[255];
        for (int b = 254; b >= 128; b--) offsets[b] = offsets[b + 1] + h[b];
        for (std::size_t k = 0; k < count; k++) {
          const std::uint32_t id = identity ? std::uint32_t(k) : ranks[k];
          const unsigned char b = bytes[4 * std::size_t(id) + pass];
          if (b < 128)
            other[offsets[b]++] = id;
          else
            other[--offsets[b]] = id;
        }
      }
    }
    std::uint32_t *swap = ranks;
    ranks = other;
    other = swap;
    identity = false;
  }
  if (identity)
    for (std::size_t k = 0; k < count; k++) ranks[k] = std::uint32_t(k);
  mPrimaryRanks = ranks;
  mRanksValid = true;
  return ranks;
}

// ---- Index bookkeeping -----------------------------------------------------------------------------------------

namespace {

// A geom of this space keeps its position in DirtyList in `next` and in GeomList in `tome`; -1 is none.
constexpr int kNoIndex = -1;

inline int dirtyIndex(const dxGeom *g) { return int(reinterpret_cast<std::intptr_t>(g->next)); }
inline int geomIndex(const dxGeom *g) { return int(reinterpret_cast<std::intptr_t>(g->tome)); }
inline void setDirtyIndex(dxGeom *g, int i) { g->next = reinterpret_cast<dxGeom *>(std::intptr_t(i)); }
inline void setGeomIndex(dxGeom *g, int i) { g->tome = reinterpret_cast<dxGeom **>(std::intptr_t(i)); }

// Removes element i by moving the last element into its place; `setIndex` records the moved element's new slot.
void removeBySwap(dArray<dxGeom *> &list, int i, void (*setIndex)(dxGeom *, int)) {
  const int last = list.size() - 1;
  if (i != last) {
    list[i] = list[last];
    setIndex(list[i], i);
  }
  list.setSize(last);
}

bool isSpaceClass(int type) { return type >= dFirstSpaceClass && type <= dLastSpaceClass; }

// The intervals [a[k], a[k+1]] and [b[k], b[k+1]] meet (touching counts). Written as the negation of a gap so that
// a NaN bound, which no comparison separates, meets everything, as in the pre-test of every space.
inline bool axisOverlap(const dReal *a, const dReal *b, int k) { return !(a[k] > b[k + 1] || b[k] > a[k + 1]); }

}  // namespace

#define CHECK_NOT_LOCKED(space) \
  dUASSERT((space)->lock_count == 0, "invalid operation for locked space in %s()")

// ---- Space -----------------------------------------------------------------------------------------------------

dxSAPSpace::dxSAPSpace(dSpaceID space, int axisorder) : dxSpace(space), work_busy(0) {
  type = dSweepAndPruneSpaceClass;
  ax0idx = 2 * (axisorder & 3);
  ax1idx = 2 * ((axisorder >> 2) & 3);
  ax2idx = 2 * ((axisorder >> 4) & 3);
  for (int k = 0; k < 6; k += 2) {
    aabb[k] = -dInfinity;
    aabb[k + 1] = dInfinity;
  }
}

dxSAPSpace::~dxSAPSpace() {
  CHECK_NOT_LOCKED(this);
  // Each destruction or removal takes the geom out of its list, the last element taking its place.
  if (cleanup) {
    while (DirtyList.size()) dGeomDestroy(DirtyList[0]);
    while (GeomList.size()) dGeomDestroy(GeomList[0]);
  } else {
    while (DirtyList.size()) remove(DirtyList[0]);
    while (GeomList.size()) remove(GeomList[0]);
  }
}

void dxSAPSpace::computeAABB() {}

dxGeom *dxSAPSpace::getGeom(int i) {
  dUASSERT(i >= 0 && i < count, "index out of range in %s()");
  const int dirtyCount = DirtyList.size();
  return i < dirtyCount ? DirtyList[i] : GeomList[i - dirtyCount];
}

void dxSAPSpace::add(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == nullptr && g->next == nullptr, "geom is already in a space in %s()");
  setGeomIndex(g, kNoIndex);
  g->gflags |= GEOM_DIRTY | GEOM_AABB_BAD;
  setDirtyIndex(g, DirtyList.size());
  DirtyList.push(g);
  g->parent_space = this;
  count++;
  dGeomMoved(this);
}

void dxSAPSpace::remove(dxGeom *g) {
  CHECK_NOT_LOCKED(this);
  dAASSERT(g);
  dUASSERT(g->parent_space == this, "object is not in this space in %s()");
  const int dirty = dirtyIndex(g), clean = geomIndex(g);
  const bool inDirty = clean == kNoIndex && dirty >= 0 && dirty < DirtyList.size() && DirtyList[dirty] == g;
  const bool inClean = dirty == kNoIndex && clean >= 0 && clean < GeomList.size() && GeomList[clean] == g;
  dUASSERT(inDirty || inClean, "geom indices messed up in %s()");
  if (inDirty)
    removeBySwap(DirtyList, dirty, setDirtyIndex);
  else
    removeBySwap(GeomList, clean, setGeomIndex);
  count--;
  g->parent_space = nullptr;
  g->next = nullptr;
  g->tome = nullptr;
  dGeomMoved(this);
}

void dxSAPSpace::dirty(dxGeom *g) {
  dAASSERT(g);
  dUASSERT(g->parent_space == this, "object is not in this space in %s()");
  if (dirtyIndex(g) != kNoIndex) return;
  const int clean = geomIndex(g);
  dUASSERT(clean >= 0 && clean < GeomList.size() && GeomList[clean] == g, "geom indices messed up in %s()");
  removeBySwap(GeomList, clean, setGeomIndex);
  setGeomIndex(g, kNoIndex);
  setDirtyIndex(g, DirtyList.size());
  DirtyList.push(g);
}

void dxSAPSpace::cleanGeoms() {
  const int dirtyCount = DirtyList.size();
  if (dirtyCount == 0) return;
  lock_count++;
  for (int i = 0; i < dirtyCount; i++) {
    dxGeom *g = DirtyList[i];
    if (isSpaceClass(g->type)) static_cast<dxSpace *>(g)->cleanGeoms();
    g->recomputeAABB();
    setDirtyIndex(g, kNoIndex);
    g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
    setGeomIndex(g, GeomList.size());
    GeomList.push(g);
  }
  DirtyList.setSize(0);
  lock_count--;
}

void dxSAPSpace::forEachGeom(dxGeomVisitor *visit, void *context) {
  for (int i = 0; i < DirtyList.size(); i++) visit(context, DirtyList[i]);
  for (int i = 0; i < GeomList.size(); i++) visit(context, GeomList[i]);
}

void dxSAPSpace::collide(void *data, dNearCallback *callback) {
  dAASSERT(callback);
  lock_count++;
  cleanGeoms();
  dUASSERT(GeomList.size() == count, "geom counts messed up in %s()");

  Work nested;
  Work &w = work_busy ? nested : work;
  work_busy++;

  // Geoms whose box is unbounded along the sorted axis, or has a NaN bound there, cannot be sorted: they are
  // tested against everything.
  w.TmpGeomList.setSize(0);
  w.TmpInfGeomList.setSize(0);
  for (int i = 0; i < GeomList.size(); i++) {
    dxGeom *g = GeomList[i];
    if (!dxGeomTakesPart(g)) continue;
    const dReal lo = g->aabb[ax0idx], hi = g->aabb[ax0idx + 1];
    if (!(hi <= FLT_MAX) || lo != lo)
      w.TmpInfGeomList.push(g);
    else
      w.TmpGeomList.push(g);
  }

  const int n = w.TmpGeomList.size();
  if (n > 0) {
    BoxPruning(w, n);
    // The sweep tests the sorted axis one way only (a box starting after another's end is never reached), and
    // an axis order may name one axis more than once: the full pre-test settles every axis of the pairs found.
    for (int p = 0; p < w.pairs.size(); p++) {
      const Pair pair = w.pairs[p];
      collideAABBs(w.TmpGeomList[int(pair.id0)], w.TmpGeomList[int(pair.id1)], data, callback);
    }
  }

  const int infCount = w.TmpInfGeomList.size();
  for (int m = 0; m < infCount; m++) {
    dxGeom *g1 = w.TmpInfGeomList[m];
    for (int k = m + 1; k < infCount; k++) collideAABBs(g1, w.TmpInfGeomList[k], data, callback);
    for (int k = 0; k < n; k++) collideAABBs(g1, w.TmpGeomList[k], data, callback);
  }

  work_busy--;
  lock_count--;
}

void dxSAPSpace::BoxPruning(Work &w, int count) {
  w.poslist.setSize(count + 1);
  float *keys = w.poslist.data();
  dxGeom *const *geoms = w.TmpGeomList.data();
  for (int i = 0; i < count; i++) keys[i] = geoms[i]->aabb[ax0idx];
  keys[count] = FLT_MAX;  // sentinel: sorts behind every key

  const std::uint32_t *sorted = w.sortContext.RadixSort(keys, std::size_t(count) + 1);
  w.pairs.setSize(0);
  const std::uint32_t sentinel = std::uint32_t(count);
  // Each box meets the boxes that follow it in the order, up to the first one that starts after its end. Of
  // two equal keys the earlier in the order meets the later, so every pair is found once.
  for (int a = 0; a <= count; a++) {
    const std::uint32_t id0 = sorted[a];
    if (id0 == sentinel) continue;
    const dReal *box0 = geoms[id0]->aabb;
    const float limit = box0[ax0idx + 1];
    for (int b = a + 1; b <= count; b++) {
      const std::uint32_t id1 = sorted[b];
      if (id1 == sentinel) break;
      if (keys[id1] > limit) break;
      const dReal *box1 = geoms[id1]->aabb;
      if (axisOverlap(box0, box1, ax1idx) && axisOverlap(box0, box1, ax2idx)) w.pairs.push(Pair{id0, id1});
    }
  }
}

void dxSAPSpace::collide2(void *data, dxGeom *geom, dNearCallback *callback) {
  dAASSERT(geom && callback);
  lock_count++;
  cleanGeoms();
  geom->recomputeAABB();
  for (int i = 0; i < GeomList.size(); i++) {
    dxGeom *g = GeomList[i];
    if (dxGeomTakesPart(g)) collideAABBs(g, geom, data, callback);
  }
  lock_count--;
}

// ---- Public interface ------------------------------------------------------------------------------------------

dSpaceID dSweepAndPruneSpaceCreate(dSpaceID space, int axisorder) {
  // Each of the three packed axis numbers must name x, y or z: 3 would read past the box.
  dAASSERT((axisorder & 3) != 3 && ((axisorder >> 2) & 3) != 3 && ((axisorder >> 4) & 3) != 3);
  return new dxSAPSpace(space, axisorder);
}
