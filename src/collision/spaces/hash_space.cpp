// The multi-resolution hash space: boxes filed in grid cells of a power-of-two level matched to their size,
// pairs found by meeting in shared cells and reported in index order.
#include "core/report.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "collision/spaces/hash_space.h"


#define CHECK_NOT_LOCKED(space) \
  dUASSERT((space)->lock_count == 0, "invalid operation for locked space in %s()")

// ---- Hash space --------------------------------------------------------------------------------------------------

namespace {

// Cell levels whose side 2^L and inverse 2^-L are both normal floats: a level requested outside this range acts
// as the nearest level inside it, and a box that would need a coarser cell is handled as a big box.
constexpr int kFinestCellLevel = -126;
constexpr int kCoarsestCellLevel = 126;

// Cell coordinates are clamped to +-2^30, so that the inclusive cell loops and the bucket arithmetic never
// overflow. Clamping is monotone in the coordinate, so boxes that overlap still share a cell, and the exact box
// test decides every candidate; only boxes beyond 2^30 cells from the origin lose the grid's pruning.
constexpr float kCellCoordinateLimit = 1073741824.0f;

// 2^-level, exact, for kFinestCellLevel <= level <= kCoarsestCellLevel.
float inverseCellSide(int level) {
  const std::uint32_t bits = std::uint32_t(127 - level) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof(scale));
  return scale;
}

// floor(v / 2^level) for the level whose inverse cell side is `scale`; multiplying by a power of two is exact,
// so this is the floor of the exact quotient, clamped.
int cellCoordinate(dReal v, float scale) {
  float f = v * scale;
  if (!(f >= -kCellCoordinateLimit)) f = -kCellCoordinateLimit;
  if (f > kCellCoordinateLimit) f = kCellCoordinateLimit;
  const int truncated = int(f);
  return truncated - (f < float(truncated) ? 1 : 0);
}

void cellBounds(const dReal bounds[6], int level, int cells[6]) {
  const float scale = inverseCellSide(level);
  for (int k = 0; k < 6; k++) cells[k] = cellCoordinate(bounds[k], scale);
}

// The level of a box: the exponent e of its largest extent q = m 2^e (0.5 <= m < 1; 0 for q = 0), raised to
// `minlevel`, then brought into the range of float cell sides. False for a big box: infinite or invalid bounds,
// a level above `maxlevel`, or an extent too large for the coarsest float cell.
bool boxLevel(const dReal bounds[6], int minlevel, int maxlevel, int *level) {
  for (int k = 0; k < 6; k++)
    if (!(bounds[k] >= -FLT_MAX && bounds[k] <= FLT_MAX)) return false;
  dReal q = bounds[1] - bounds[0];
  if (bounds[3] - bounds[2] > q) q = bounds[3] - bounds[2];
  if (bounds[5] - bounds[4] > q) q = bounds[5] - bounds[4];
  if (!std::isfinite(q)) return false;
  int exponent = 0;
  std::frexp(q, &exponent);
  if (exponent > kCoarsestCellLevel) return false;
  const int wanted = exponent < minlevel ? minlevel : exponent;
  if (wanted > maxlevel) return false;
  // The level is at least the exponent (itself at most the coarsest level), so q < 2^exponent <= 2^level: the
  // box spans at most two cells per axis.
  *level = std::min(std::max(wanted, kFinestCellLevel), kCoarsestCellLevel);
  return true;
}

// Number of cells in a cell range; none on an axis where the box is inverted (minimum above maximum).
int cellsCovered(const int cells[6]) {
  int total = 1;
  for (int axis = 0; axis < 3; axis++) {
    const int span = cells[2 * axis + 1] - cells[2 * axis] + 1;
    total *= span > 0 ? span : 0;
  }
  return total;
}

// Boxes overlap or touch on every axis (the test of collideAABBs). All six comparisons are made and combined
// into one branch: of the boxes sharing a cell most are apart on some axis, and which one is unpredictable.
bool boxesOverlap(const dReal a[6], const dReal b[6]) {
  return !((a[0] > b[1]) | (b[0] > a[1]) | (a[2] > b[3]) | (b[2] > a[3]) | (a[4] > b[5]) | (b[4] > a[5]));
}

// Spreads the low 10 bits of v to every third bit (bit i to bit 3 i): one coordinate's share of a Morton code.
constexpr std::uint32_t spreadBits(std::uint32_t v) {
  v &= 0x3ff;
  v = (v | (v << 16)) & 0x030000ff;
  v = (v | (v << 8)) & 0x0300f00f;
  v = (v | (v << 4)) & 0x030c30c3;
  v = (v | (v << 2)) & 0x09249249;
  return v;
}

// The cells of the grid, numbered: a level's dense block by arithmetic, a hashed level's cells through an
// open-addressing table (linear probing, at most half full) as they are met.
class CellNumbers {
 public:
  CellNumbers(dxHashSpace::LevelCells *levels, int finest, int *slots, int slotBits, dxHashSpace::CellKey *keys,
              int firstHashed)
      : levels_(levels),
        finest_(finest),
        slots_(slots),
        mask_((1u << slotBits) - 1),
        shift_(32 - slotBits),
        keys_(keys),
        firstHashed_(firstHashed),
        hashed_(0) {}

  // Cells numbered so far: the dense blocks and the hashed cells met.
  int count() const { return firstHashed_ + hashed_; }

  // The number of cell (x, y, z) of a level, numbering it if it is new (a hashed level's cells); -1 for a cell
  // outside every box of the level.
  template <bool kAdd>
  int find(int level, int x, int y, int z) {
    const dxHashSpace::LevelCells &cells = levels_[level - finest_];
    if (cells.base >= 0) {
      if (x < cells.low[0] || x > cells.high[0] || y < cells.low[1] || y > cells.high[1] || z < cells.low[2] ||
          z > cells.high[2])
        return -1;
      const int width = cells.high[0] - cells.low[0] + 1, depth = cells.high[1] - cells.low[1] + 1;
      return cells.base + ((z - cells.low[2]) * depth + (y - cells.low[1])) * width + (x - cells.low[0]);
    }
    for (unsigned slot = hash(level, x, y, z);; slot = (slot + 1) & mask_) {
      const int number = slots_[slot];
      if (number < 0) {
        if (!kAdd) return -1;
        keys_[hashed_] = dxHashSpace::CellKey{level, x, y, z};
        slots_[slot] = firstHashed_ + hashed_;
        return firstHashed_ + hashed_++;
      }
      const dxHashSpace::CellKey &key = keys_[number - firstHashed_];
      if (key.x == x && key.y == y && key.z == z && key.level == level) return number;
    }
  }

 private:
  // The four integers mixed into 64 bits and scrambled by a multiplication with 2^64 / golden ratio, whose top
  // bits are spread evenly.
  unsigned hash(int level, int x, int y, int z) const {
    const std::uint64_t mixed = (std::uint64_t(std::uint32_t(x)) * 0x9E3779B1u) ^
                                (std::uint64_t(std::uint32_t(y)) * 0x85EBCA77u << 21) ^
                                (std::uint64_t(std::uint32_t(z)) * 0xC2B2AE3Du << 42) ^
                                std::uint64_t(std::uint32_t(level));
    return unsigned((mixed * 0x9E3779B97F4A7C15ull) >> 32) >> shift_ & mask_;
  }

  dxHashSpace::LevelCells *levels_;
  int finest_;
  int *slots_;
  unsigned mask_;
  int shift_;
  dxHashSpace::CellKey *keys_;
  int firstHashed_;
  int hashed_;
};

// Brings a dirty geom of a space's front up to date: a child space's own geoms first, then its box.
inline void cleanOne(dxGeom *g) {
  if (dxIsSpaceClass(g->type)) static_cast<dxSpace *>(g)->cleanGeoms();
  g->recomputeAABB();
  g->gflags &= ~(GEOM_DIRTY | GEOM_AABB_BAD);
}

// A list whose consecutive boxes lie, on average, at most kNearStep cells apart (summed over the axes, each
// axis's step counted up to kFarStep) keeps neighbours together well enough for the grid to be built and searched in
// list order: sorting the boxes into spatial order would cost more than it saves.
constexpr int kNearStep = 4;
constexpr int kFarStep = 64;
// A grid of more nodes than this outgrows a core's cache: a list that does not keep neighbours together is
// then taken in spatial order.
constexpr int kSortedGridCells = 32768;

// A level's boxes get a dense block of cells when the block has at most kDenseFill cells per node filed, plus
// kDenseSlack: the block's run ends are then about as many as a hash table's slots would be.
constexpr int kDenseFill = 2;
constexpr int kDenseSlack = 64;

// A dirty front of at least this many geoms is cleaned in address order.
constexpr int kAddressOrderFront = 8192;

// How far ahead the walks over `front` fetch a geom's record, and, half as far, the pose it reads.
constexpr int kGeomPrefetchDistance = 16;

static_assert(sizeof(dxGeom) <= 129, "a geom record should span at most three cache lines");

// The record spans at most three cache lines; each holds one of its first, 65th and last bytes.
inline void prefetchGeom(const dxGeom *g) {
#if defined(__GNUC__)
  const char *record = reinterpret_cast<const char *>(g);
  __builtin_prefetch(record);
  __builtin_prefetch(record + 64);
  __builtin_prefetch(record + sizeof(dxGeom) - 1);
#else
  (void)g;
#endif
}

// The pre-test of collideAABBs on the geoms' copies, for boxes already known to overlap: not on one body,
// category and collide bits matching in one direction at least, then the geoms' own box tests, first's first.
inline void reportPair(const dxHashSpace::Member &a, const dxHashSpace::Member &b, void *data,
                       dNearCallback *callback) {
  if (a.body == b.body && a.body) return;
  if ((a.category_bits & b.collide_bits) == 0 && (b.category_bits & a.collide_bits) == 0) return;
  if ((a.own_aabb_test | b.own_aabb_test) &&
      (a.geom->AABBTest(b.geom, b.geom->aabb) == 0 || b.geom->AABBTest(a.geom, a.geom->aabb) == 0))
    return;
  callback(data, a.geom, b.geom);
}

}  // namespace

// The boxes in the order of the Morton code of their minimum corners, quantised to 1024 steps per axis over the
// range of the corners: boxes close in space come close in the order. A least-significant-digit radix sort of
// three 10-bit digits, stable, so equal codes keep index order.
const dxHashSpace::dxAABB *dxHashSpace::sortNearby(Scratch &work, int boxCount) {
  const dxAABB *boxes = work.boxes.data();
  float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < boxCount; i++)
    for (int axis = 0; axis < 3; axis++) {
      const float v = boxes[i].bounds[2 * axis];
      if (v < low[axis]) low[axis] = v;
      if (v > high[axis]) high[axis] = v;
    }
  float scale[3];
  for (int axis = 0; axis < 3; axis++) {
    const float range = high[axis] - low[axis];
    scale[axis] = range > 0 && range <= FLT_MAX ? 1023.0f / range : 0.0f;
  }

  work.keys.setSize(boxCount);
  work.order.setSize(boxCount);
  work.reorder.setSize(boxCount);
  std::uint32_t *keys = work.keys.data();
  int *order = work.order.data();
  int *reorder = work.reorder.data();
  for (int i = 0; i < boxCount; i++) {
    std::uint32_t code = 0;
    for (int axis = 0; axis < 3; axis++) {
      float step = (boxes[i].bounds[2 * axis] - low[axis]) * scale[axis];
      if (!(step >= 0)) step = 0;  // also an infinite difference times a zero scale
      if (step > 1023) step = 1023;
      code |= spreadBits(std::uint32_t(step)) << axis;
    }
    keys[i] = code;
    order[i] = i;
  }
  for (int shift = 0; shift < 30; shift += 10) {
    int start[1025] = {};
    for (int i = 0; i < boxCount; i++) start[((keys[order[i]] >> shift) & 0x3ff) + 1]++;
    for (int d = 0; d < 1024; d++) start[d + 1] += start[d];
    for (int i = 0; i < boxCount; i++) reorder[start[(keys[order[i]] >> shift) & 0x3ff]++] = order[i];
    std::swap(order, reorder);
  }

  work.nearby.setSize(boxCount);
  dxAABB *nearby = work.nearby.data();
  for (int k = 0; k < boxCount; k++) nearby[k] = boxes[order[k]];
  return nearby;
}

// Reports the pairs found, grouped by first box from the highest index down, each group in rank order.
void dxHashSpace::reportInIndexOrder(Scratch &work, int boxCount, void *data, dNearCallback *callback) {
  const int pairCount = work.found.size();
  if (pairCount == 0) return;
  const PendingPair *found = work.found.data();
  work.groups.setSize(boxCount);
  work.reported.setSize(pairCount);
  int *groups = work.groups.data();
  std::uint64_t *reported = work.reported.data();
  std::memset(groups, 0, sizeof(int) * std::size_t(boxCount));
  for (int p = 0; p < pairCount; p++) groups[found[p].first]++;
  // The groups laid out in the order they are reported, so that the reports read `reported` front to back.
  for (int i = boxCount - 1, start = 0; i >= 0; i--) {
    const int size = groups[i];
    groups[i] = start;
    start += size;
  }
  for (int p = 0; p < pairCount; p++) reported[groups[found[p].first]++] = found[p].rank;

  // The second box of a pair is the rank's low half; its copy is fetched ahead of its report. Every pair found
  // overlaps (tested on the copies of the boxes), which is the box test of collideAABBs.
  const Member *members = work.members.data();
  const auto second = [](std::uint64_t rank) { return int(std::uint32_t(rank)); };
  for (int i = boxCount - 1, begin = 0; i >= 0; i--) {
    const int end = groups[i];
    if (end == begin) continue;
    if (end - begin > 1) std::sort(reported + begin, reported + end);
#if defined(__GNUC__)
    if (i >= kGeomPrefetchDistance / 4) prefetchGeom(members[i - kGeomPrefetchDistance / 4].geom);
#endif
    const Member &first = members[i];
    for (int p = begin; p < end; p++) {
#if defined(__GNUC__)
      // The copies of the second boxes, and, half as far ahead, the geoms they name, which a near callback
      // reads next.
      if (p + kGeomPrefetchDistance < pairCount)
        __builtin_prefetch(&members[second(reported[p + kGeomPrefetchDistance])]);
      if (p + kGeomPrefetchDistance / 2 < pairCount)
        prefetchGeom(members[second(reported[p + kGeomPrefetchDistance / 2])].geom);
#endif
      reportPair(first, members[second(reported[p])], data, callback);
    }
    begin = end;
  }
}

dxHashSpace::dxHashSpace(dSpaceID space)
    : dxSpace(space),
      global_minlevel(-3),
      global_maxlevel(10),
      dense_fill(kDenseFill),
      scratch_busy(0),
      moved_complete(true),
      tail(nullptr),
      front_current(true) {
  type = dHashSpaceClass;
}

void dxHashSpace::add(dxGeom *g) {
  dxSpace::add(g);
  if (moved_complete) moved.push(g);
  front_current = false;
}

void dxHashSpace::remove(dxGeom *g) {
  dxSpace::remove(g);
  // A dirty geom (it keeps its flags) leaves a hole in `moved`; a clean one only shortens the list behind the
  // front.
  if (g->gflags & GEOM_DIRTY) moved_complete = false;
  front_current = false;
}

void dxHashSpace::dirty(dxGeom *g) {
  dxSpace::dirty(g);
  if (moved_complete) moved.push(g);
  front_current = false;
}

void dxHashSpace::setLevels(int minlevel, int maxlevel) {
  dAASSERT(minlevel <= maxlevel);
  global_minlevel = minlevel;
  global_maxlevel = maxlevel;
}

void dxHashSpace::getLevels(int *minlevel, int *maxlevel) const {
  if (minlevel) *minlevel = global_minlevel;
  if (maxlevel) *maxlevel = global_maxlevel;
}

// Brings the dirty front of the list up to date (cleaning), then or meanwhile visits every geom of the front in
// list order, each just after its cleaning, while its record is at hand.
template <class Visit>
void dxHashSpace::cleanFront(Visit &&visit) {
  if (front_current && moved.size() == 0) {  // nothing moved, added or removed since the last cleaning
    const int n = front.size();
    dxGeom *const *geoms = front.data();
    for (int k = 0; k < n; k++) {
#if defined(__GNUC__)
      if (k + kGeomPrefetchDistance < n) prefetchGeom(geoms[k + kGeomPrefetchDistance]);
#endif
      visit(geoms[k]);
    }
    return;
  }
  lock_count++;
  if (moved_complete) {
    const int n = moved.size();
    front.setSize(n);
    dxGeom **geoms = front.data();
    dxGeom *const *log = moved.data();
    for (int k = 0; k < n; k++) geoms[k] = log[n - 1 - k];
    const bool primitivesClean = n >= kAddressOrderFront;
    if (primitivesClean) cleanPrimitivesInAddressOrder(geoms, n);
    for (int k = 0; k < n; k++) {
#if defined(__GNUC__)
      if (k + kGeomPrefetchDistance < n) prefetchGeom(geoms[k + kGeomPrefetchDistance]);
      if (!primitivesClean && k + kGeomPrefetchDistance / 2 < n) {
        // The record fetched a while ago tells where the pose it is placed by lies.
        const dxGeom *ahead = geoms[k + kGeomPrefetchDistance / 2];
        if (ahead->final_posr) __builtin_prefetch(ahead->final_posr);
      }
#endif
      cleanOne(geoms[k]);
      visit(geoms[k]);
    }
    tail = n ? geoms[n - 1]->next : first;
  } else {
    front.setSize(0);
    dxGeom *g = first;
    for (; g && (g->gflags & GEOM_DIRTY); g = g->next) {
      cleanOne(g);
      front.push(g);
      visit(g);
    }
    tail = g;
  }
  moved.setSize(0);
  moved_complete = true;
  front_current = true;
  lock_count--;
}

// Brings the boxes of the primitive shapes among the geoms up to date in the order of their addresses. Where
// a host allocates geoms and bodies in one order and moves them in another (a world moves them in the order
// of its islands), the records then stream from memory instead of arriving one miss after another. The
// primitives' boxes depend on nothing but their own record and pose and their cleaning calls no host code, so
// the order is not seen; the others are cleaned in list order afterwards.
void dxHashSpace::cleanPrimitivesInAddressOrder(dxGeom *const *geoms, int n) {
  by_address.setSize(n);
  by_address_swap.setSize(n);
  std::uintptr_t *keys = by_address.data(), *swap = by_address_swap.data();
  std::uintptr_t low = ~std::uintptr_t(0), high = 0;
  for (int k = 0; k < n; k++) {
    keys[k] = reinterpret_cast<std::uintptr_t>(geoms[k]);
    low = std::min(low, keys[k]);
    high = std::max(high, keys[k]);
  }
  // Least-significant-digit radix sort of the 16-byte blocks from the lowest address, 11 bits a pass, as many
  // passes as the range needs.
  const std::uintptr_t range = (high - low) >> 4;
  for (int shift = 0; shift < 64 && (range >> shift) != 0; shift += 11) {
    int start[2049] = {};
    for (int k = 0; k < n; k++) start[(((keys[k] - low) >> 4 >> shift) & 2047) + 1]++;
    for (int d = 0; d < 2048; d++) start[d + 1] += start[d];
    for (int k = 0; k < n; k++) swap[start[((keys[k] - low) >> 4 >> shift) & 2047]++] = keys[k];
    std::swap(keys, swap);
  }
  for (int k = 0; k < n; k++) {
    dxGeom *g = reinterpret_cast<dxGeom *>(keys[k]);
#if defined(__GNUC__)
    if (k + kGeomPrefetchDistance < n) prefetchGeom(reinterpret_cast<const dxGeom *>(keys[k + kGeomPrefetchDistance]));
    if (k + kGeomPrefetchDistance / 2 < n) {
      const dxGeom *ahead = reinterpret_cast<const dxGeom *>(keys[k + kGeomPrefetchDistance / 2]);
      if (ahead->final_posr) __builtin_prefetch(ahead->final_posr);
    }
#endif
    if (g->type >= dSphereClass && g->type <= dConvexClass) cleanOne(g);
  }
}

void dxHashSpace::cleanGeoms() {
  if (front_current && moved.size() == 0) return;
  cleanFront([](dxGeom *) {});
}

void dxHashSpace::collide(void *data, dNearCallback *callback) {
  dAASSERT(callback);
  if (count <= 1) return;

  lock_count++;

  // A callback that collides this space again gets storage of its own.
  Scratch nested;
  Scratch &work = scratch_busy ? nested : scratch;
  scratch_busy++;

  // The finest level a box can be filed at.
  const int finest = std::min(std::max(global_minlevel, kFinestCellLevel), kCoarsestCellLevel);

  // File every enabled geom: boxes[i] has index i, in list order; big boxes apart, also in list order. The
  // dirty front is filed geom by geom as it is cleaned, the clean geoms behind it afterwards.
  work.boxes.setSize(count);
  work.members.setSize(count);
  work.big_boxes.setSize(count);
  dxAABB *boxes = work.boxes.data();
  Member *members = work.members.data();
  Member *big = work.big_boxes.data();
  int boxCount = 0, bigCount = 0, cellCount = 0;
  int maxlevel = finest - 1;
  // Levels at which some box is filed; a box skips the coarser levels where there is nothing to meet.
  bool occupied[kCoarsestCellLevel - kFinestCellLevel + 1] = {};
  // How far apart, in cells, the boxes lie that follow each other in the list at one level (each axis's step
  // counted up to kFarStep): whether the list order keeps neighbours together.
  long long listSteps = 0;
  int listPairs = 0;
  const int minlevel = global_minlevel, maxlevelAllowed = global_maxlevel;
  work.levels.setSize(kCoarsestCellLevel - kFinestCellLevel + 1);
  LevelCells *levels = work.levels.data();
  const auto file = [&](dxGeom *g) {
    if (!dxGeomTakesPart(g)) return;
    dIASSERT((g->gflags & GEOM_AABB_BAD) == 0);
    const Member member{g, g->body, g->category_bits, g->collide_bits, dxGeomHasOwnAABBTest(g) ? 1 : 0, 0};
    int level;
    if (!boxLevel(g->aabb, minlevel, maxlevelAllowed, &level)) {
      big[bigCount++] = member;
      return;
    }
    members[boxCount] = member;
    dxAABB &box = boxes[boxCount];
    box.level = level;
    box.index = boxCount;
    std::memcpy(box.bounds, g->aabb, sizeof(box.bounds));
    cellBounds(g->aabb, level, box.dbounds);
    if (boxCount > 0 && boxes[boxCount - 1].level == level) {
      const int *before = boxes[boxCount - 1].dbounds;
      for (int axis = 0; axis < 3; axis++) {
        const long long step = std::llabs((long long)box.dbounds[2 * axis] - before[2 * axis]);
        listSteps += step < kFarStep ? step : kFarStep;
      }
      listPairs++;
    }
    const int covered = cellsCovered(box.dbounds);
    cellCount += covered;
    if (level > maxlevel) maxlevel = level;
    LevelCells &cells = levels[level - kFinestCellLevel];
    if (!occupied[level - kFinestCellLevel]) {
      occupied[level - kFinestCellLevel] = true;
      cells = LevelCells{{INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN}, -1, 0};
    }
    if (covered) {
      cells.shares += covered;
      for (int axis = 0; axis < 3; axis++) {
        cells.low[axis] = std::min(cells.low[axis], box.dbounds[2 * axis]);
        cells.high[axis] = std::max(cells.high[axis], box.dbounds[2 * axis + 1]);
      }
    }
    boxCount++;
  };
  cleanFront(file);
  for (dxGeom *g = tail; g; g = g->next) file(g);

  // The cells. A level whose boxes fill at least one cell in `dense_fill` of the range they cover gets a dense
  // block of cells over that range; the cells of the others are hashed. Either way a cell's number names it
  // alone, and its nodes are all of its own.
  int denseCells = 0, hashedShares = 0;
  for (int level = finest; level <= maxlevel; level++) {
    if (!occupied[level - kFinestCellLevel]) continue;
    LevelCells &cells = levels[level - kFinestCellLevel];
    if (cells.shares == 0) continue;
    double volume = 1;
    for (int axis = 0; axis < 3; axis++) volume *= double(cells.high[axis]) - cells.low[axis] + 1;
    const bool dense = dense_fill > 0 && volume <= double(dense_fill) * cells.shares + kDenseSlack;
    if (dense && denseCells + volume < double(INT_MAX / 2)) {
      cells.base = denseCells;
      denseCells += int(volume);
    } else {
      hashedShares += cells.shares;
    }
  }
  int slotBits = 1;
  while (slotBits < 30 && (1 << slotBits) < 2 * hashedShares) slotBits++;
  work.slots.setSize(1 << slotBits);
  work.cell_keys.setSize(hashedShares);
  std::memset(work.slots.data(), 0xff, sizeof(int) << slotBits);
  CellNumbers numbers(levels, kFinestCellLevel, work.slots.data(), slotBits, work.cell_keys.data(), denseCells);

  // The grid: every box's nodes, grouped by cell in one array; `table[c]` is the end of cell c's run (and the
  // start of c + 1's). A counting sort: counting (numbering the hashed cells as they are met), then scattering.
  // Boxes taken in spatial order fill neighbouring cells one after another: a list that keeps neighbours
  // together is taken as it is, another one, when it is large, in spatial order. The pairs found are reported
  // in the order of the search by index described below whatever the order searched.
  const bool listKeepsNeighbours = listSteps <= (long long)kNearStep * listPairs;
  const dxAABB *nearby = cellCount > kSortedGridCells && !listKeepsNeighbours ? sortNearby(work, boxCount) : boxes;
  work.table.setSize(denseCells + hashedShares);
  int *table = work.table.data();
  std::fill(table, table + denseCells + hashedShares, 0);  // no cells at all when every box is inverted
  work.node_cells.setSize(cellCount);
  int *nodeCells = work.node_cells.data();
  work.nodes.setSize(cellCount);
  Node *nodes = work.nodes.data();

  for (int k = 0, n = 0; k < boxCount; k++) {
    const dxAABB &box = nearby[k];
    const int *db = box.dbounds;
    for (int x = db[0]; x <= db[1]; x++)
      for (int y = db[2]; y <= db[3]; y++)
        for (int z = db[4]; z <= db[5]; z++) {
          const int cell = numbers.find<true>(box.level, x, y, z);
          nodeCells[n++] = cell;
          table[cell]++;
        }
  }
  const int cellTotal = numbers.count();
  for (int c = 0, start = 0; c < cellTotal; c++) {
    const int size = table[c];
    table[c] = start;
    start += size;
  }
  for (int k = 0, n = 0; k < boxCount; k++) {
    const dxAABB &box = nearby[k];
    const int *db = box.dbounds;
    for (int x = db[0]; x <= db[1]; x++)
      for (int y = db[2]; y <= db[3]; y++)
        for (int z = db[4]; z <= db[5]; z++) {
          Node &node = nodes[table[nodeCells[n++]]++];
          std::memcpy(node.bounds, box.bounds, sizeof(node.bounds));
          node.index = box.index;
          node.corner = (x == db[0] ? 4 : 0) | (y == db[2] ? 2 : 0) | (z == db[4] ? 1 : 0);
        }
  }

  // Box A meets box B in a cell of B's level (B's level >= A's). The report order is that of a search by index:
  // boxes from the highest index to the lowest, A's levels from its own up, A's cells with x outermost and z
  // innermost (at most two per axis, so the cell's rank is 4 dx + 2 dy + dz), a cell's boxes in ascending index,
  // each pair reported at its first meeting. So of two boxes of one level the one of higher index reports, and a
  // pair belongs to the first cell of A's loop that B covers too: the cell whose coordinate on each axis is the
  // larger of the two boxes' minima there, i.e. on each axis A's minimum or B's (the node's corner bits). The
  // pairs are collected with that rank and reported in order afterwards, so the search may run in any order.
  work.found.setSize(0);

  // Boxes of one level meet in the cells they share: every two nodes of one cell, the cell counting for the
  // pair when between them the two nodes hold both boxes' minima on every axis. A's cell rank follows from its
  // corner bits: on each axis the cell is its first (dx = 0) where it holds its minimum, so the rank 4 dx + 2 dy
  // + dz is 7 less the bits.
  const auto meetInCell = [&](int begin, int end, int level) {
    const std::uint64_t levelRank = std::uint64_t(level - finest) << 35;
    for (int u = begin; u + 1 < end; u++) {
      const Node &nodeU = nodes[u];
      for (int v = u + 1; v < end; v++) {
        const Node &nodeV = nodes[v];
        if ((nodeU.corner | nodeV.corner) != 7) continue;  // an earlier shared cell reports the pair
        if (!boxesOverlap(nodeU.bounds, nodeV.bounds)) continue;
        const bool uFirst = nodeU.index > nodeV.index;
        const Node &nodeA = uFirst ? nodeU : nodeV;
        const int second = uFirst ? nodeV.index : nodeU.index;
        const std::uint64_t cellRank = std::uint64_t(7 - nodeA.corner) << 32;
        work.found.push(PendingPair{levelRank | cellRank | std::uint64_t(second), nodeA.index});
      }
    }
  };
  for (int level = finest; level <= maxlevel; level++) {
    if (!occupied[level - kFinestCellLevel]) continue;
    const LevelCells &cells = levels[level - kFinestCellLevel];
    if (cells.base < 0 || cells.shares == 0) continue;
    int volume = 1;
    for (int axis = 0; axis < 3; axis++) volume *= cells.high[axis] - cells.low[axis] + 1;
    for (int c = cells.base; c < cells.base + volume; c++) meetInCell(c ? table[c - 1] : 0, table[c], level);
  }
  const CellKey *keys = work.cell_keys.data();
  for (int c = denseCells; c < cellTotal; c++) meetInCell(c ? table[c - 1] : 0, table[c], keys[c - denseCells].level);

  // A box meets the boxes of each coarser level through its cells there: the nodes filed in them.
  for (int k = 0; k < boxCount; k++) {
    const dxAABB &boxA = nearby[k];
    for (int level = boxA.level + 1; level <= maxlevel; level++) {
      if (!occupied[level - kFinestCellLevel]) continue;
      int db[6];
      cellBounds(boxA.bounds, level, db);
      const std::uint64_t levelRank = std::uint64_t(level - finest) << 35;
      for (int x = db[0]; x <= db[1]; x++)
        for (int y = db[2]; y <= db[3]; y++)
          for (int z = db[4]; z <= db[5]; z++) {
            const int cell = numbers.find<false>(level, x, y, z);
            if (cell < 0) continue;
            const int end = table[cell];
            const int begin = cell ? table[cell - 1] : 0;
            const int firstCorner = (x == db[0] ? 4 : 0) | (y == db[2] ? 2 : 0) | (z == db[4] ? 1 : 0);
            const std::uint64_t cellRank = std::uint64_t(4 * (x - db[0]) + 2 * (y - db[2]) + (z - db[4])) << 32;
            for (int n = begin; n < end; n++) {
              const Node &node = nodes[n];
              if ((firstCorner | node.corner) != 7) continue;  // an earlier cell of A's loop is shared too
              if (!boxesOverlap(boxA.bounds, node.bounds)) continue;
              work.found.push(PendingPair{levelRank | cellRank | std::uint64_t(node.index), boxA.index});
            }
          }
    }
  }
  reportInIndexOrder(work, boxCount, data, callback);

  // Big boxes, last filed first, against every box and then against each other, on the copies.
  for (int a = boxCount - 1; a >= 0; a--)
    for (int i = bigCount - 1; i >= 0; i--)
      if (boxesOverlap(boxes[a].bounds, big[i].geom->aabb)) reportPair(members[a], big[i], data, callback);
  for (int i = bigCount - 1; i >= 0; i--)
    for (int j = i - 1; j >= 0; j--)
      if (boxesOverlap(big[i].geom->aabb, big[j].geom->aabb)) reportPair(big[i], big[j], data, callback);

  scratch_busy--;
  lock_count--;
}

void dxHashSpace::collide2(void *data, dxGeom *geom, dNearCallback *callback) {
  dAASSERT(geom && callback);
  lock_count++;
  cleanGeoms();
  geom->recomputeAABB();
  for (dxGeom *g = first; g; g = g->next)
    if (dxGeomTakesPart(g)) collideAABBs(g, geom, data, callback);
  lock_count--;
}

extern "C" {

dSpaceID dHashSpaceCreate(dSpaceID space) { return new dxHashSpace(space); }

void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel) {
  dAASSERT(space);
  dUASSERT(minlevel <= maxlevel, "must have minlevel <= maxlevel in %s()");
  dUASSERT(space->type == dHashSpaceClass, "argument must be a hash space in %s()");
  static_cast<dxHashSpace *>(space)->setLevels(minlevel, maxlevel);
}

void dHashSpaceGetLevels(dSpaceID space, int *minlevel, int *maxlevel) {
  dAASSERT(space);
  dUASSERT(space->type == dHashSpaceClass, "argument must be a hash space in %s()");
  static_cast<dxHashSpace *>(space)->getLevels(minlevel, maxlevel);
}

}  // extern "C"
