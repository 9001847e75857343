// The multi-resolution hash space: boxes filed in grid cells of a power-of-two level matched to their size,
// pairs found by meeting in shared cells and reported in index order.
#include "core/report.h"

#include <algorithm>
#include <cfloat>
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

// spreadBits of the 4-bit values, looked up in the innermost loops.
struct SpreadTable {
  std::uint16_t of[16];
  constexpr SpreadTable() : of() {
    for (std::uint32_t v = 0; v < 16; v++) of[v] = std::uint16_t(spreadBits(v));
  }
};
constexpr SpreadTable kSpread4;

// The bucket of cell (x, y, z) at a level, for a table of 2^bucketBits buckets. Cells are taken in cubic blocks
// of one level, 2^blockBits cells on a side: a block's place in the table is a hash of its four integers (mixed
// into 64 bits and scrambled by a multiplication with 2^64 / golden ratio, whose top bits are spread evenly), and
// its cells take the buckets of one aligned run in Morton order, so that neighbouring cells share cache lines.
// A table that fits a core's cache (up to 2^16 buckets) hashes single cells; larger ones use blocks of 16 cells
// on a side. Which cells share a bucket does not affect the report order, only the length of the runs searched.
int blockBitsFor(int bucketBits) { return bucketBits > 16 ? 4 : 0; }

unsigned bucketOf(int level, int x, int y, int z, int bucketBits, int blockBits) {
  const std::uint32_t bx = std::uint32_t(x), by = std::uint32_t(y), bz = std::uint32_t(z);
  const std::uint32_t inside = (1u << blockBits) - 1;
  const std::uint32_t inBlock =
      kSpread4.of[bx & inside] | (kSpread4.of[by & inside] << 1) | (kSpread4.of[bz & inside] << 2);
  const std::uint64_t block = (std::uint64_t(bx >> blockBits) * 0x9E3779B1u) ^
                              (std::uint64_t(by >> blockBits) * 0x85EBCA77u << 21) ^
                              (std::uint64_t(bz >> blockBits) * 0xC2B2AE3Du << 42) ^
                              std::uint64_t(std::uint32_t(level));
  const std::uint32_t place = std::uint32_t((block * 0x9E3779B97F4A7C15ull) >> (64 - bucketBits));
  return (place ^ inBlock) & ((1u << bucketBits) - 1);
}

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
  const dxAABB *boxes = work.boxes.data();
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

  // The second box of a pair is the rank's low half. Ahead of its report, a pair's second box is fetched, then
  // (half as far ahead) the geom it names; the first boxes come in index order, their geoms fetched a few
  // groups ahead.
  const auto second = [](std::uint64_t rank) { return int(std::uint32_t(rank)); };
  for (int i = boxCount - 1, begin = 0; i >= 0; i--) {
    const int end = groups[i];
    if (end == begin) continue;
    if (end - begin > 1) std::sort(reported + begin, reported + end);
#if defined(__GNUC__)
    if (i >= kGeomPrefetchDistance / 4) prefetchGeom(boxes[i - kGeomPrefetchDistance / 4].geom);
#endif
    dxGeom *g1 = boxes[i].geom;
    for (int p = begin; p < end; p++) {
#if defined(__GNUC__)
      if (p + kGeomPrefetchDistance < pairCount)
        __builtin_prefetch(&boxes[second(reported[p + kGeomPrefetchDistance])].geom);
      if (p + kGeomPrefetchDistance / 2 < pairCount)
        prefetchGeom(boxes[second(reported[p + kGeomPrefetchDistance / 2])].geom);
#endif
      collideAABBs(g1, boxes[second(reported[p])].geom, data, callback);
    }
    begin = end;
  }
}

dxHashSpace::dxHashSpace(dSpaceID space)
    : dxSpace(space),
      global_minlevel(-3),
      global_maxlevel(10),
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

void dxHashSpace::cleanGeoms() {
  if (front_current && moved.size() == 0) return;  // nothing moved, added or removed since
  lock_count++;
  if (moved_complete) {
    const int n = moved.size();
    front.setSize(n);
    dxGeom **geoms = front.data();
    dxGeom *const *log = moved.data();
    for (int k = 0; k < n; k++) geoms[k] = log[n - 1 - k];
    for (int k = 0; k < n; k++) {
#if defined(__GNUC__)
      if (k + kGeomPrefetchDistance < n) prefetchGeom(geoms[k + kGeomPrefetchDistance]);
      if (k + kGeomPrefetchDistance / 2 < n) {
        // The record fetched a while ago tells where the pose it is placed by lies.
        const dxGeom *ahead = geoms[k + kGeomPrefetchDistance / 2];
        if (ahead->final_posr) __builtin_prefetch(ahead->final_posr);
      }
#endif
      cleanOne(geoms[k]);
    }
    tail = n ? geoms[n - 1]->next : first;
  } else {
    front.setSize(0);
    dxGeom *g = first;
    for (; g && (g->gflags & GEOM_DIRTY); g = g->next) {
      cleanOne(g);
      front.push(g);
    }
    tail = g;
  }
  moved.setSize(0);
  moved_complete = true;
  front_current = true;
  lock_count--;
}

void dxHashSpace::collide(void *data, dNearCallback *callback) {
  dAASSERT(callback);
  if (count <= 1) return;

  lock_count++;
  cleanGeoms();

  // A callback that collides this space again gets storage of its own.
  Scratch nested;
  Scratch &work = scratch_busy ? nested : scratch;
  scratch_busy++;

  // The finest level a box can be filed at.
  const int finest = std::min(std::max(global_minlevel, kFinestCellLevel), kCoarsestCellLevel);

  // File every enabled geom: boxes[i] has index i, in list order; big boxes apart, also in list order.
  work.boxes.setSize(count);
  work.big_boxes.setSize(count);
  dxAABB *boxes = work.boxes.data();
  dxGeom **big = work.big_boxes.data();
  int boxCount = 0, bigCount = 0, cellCount = 0;
  int maxlevel = finest - 1;
  // Levels at which some box is filed; a box skips the coarser levels where there is nothing to meet.
  bool occupied[kCoarsestCellLevel - kFinestCellLevel + 1] = {};
  // How far apart, in cells, the boxes lie that follow each other in the list at one level (each axis's step
  // counted up to kFarStep): whether the list order keeps neighbours together.
  long long listSteps = 0;
  int listPairs = 0;
  // The list: the front the cleaning above found, then the clean geoms behind it.
  const int frontCount = front.size();
  dxGeom *const *frontGeoms = front.data();
  dxGeom *g = frontCount ? frontGeoms[0] : tail;
  for (int k = 0; g; g = ++k < frontCount ? frontGeoms[k] : k == frontCount ? tail : g->next) {
#if defined(__GNUC__)
    if (k + kGeomPrefetchDistance < frontCount) prefetchGeom(frontGeoms[k + kGeomPrefetchDistance]);
#endif
    if (!dxGeomTakesPart(g)) continue;
    int level;
    if (!boxLevel(g->aabb, global_minlevel, global_maxlevel, &level)) {
      big[bigCount++] = g;
      continue;
    }
    dxAABB &box = boxes[boxCount];
    box.level = level;
    box.geom = g;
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
    cellCount += cellsCovered(box.dbounds);
    if (level > maxlevel) maxlevel = level;
    occupied[level - kFinestCellLevel] = true;
    boxCount++;
  }

  // The grid: every occupied cell's node, grouped by bucket in one array; `table[b]` is the end of bucket b's
  // run (and the start of b + 1's). A counting sort: first counting, then scattering.
  int bucketBits = 1;
  while (bucketBits < 30 && (1 << bucketBits) < 2 * cellCount) bucketBits++;
  const int bucketCount = 1 << bucketBits;
  const int blockBits = blockBitsFor(bucketBits);
  // In a table of blocks, boxes taken in spatial order read neighbouring buckets one after another, and a bucket's
  // boxes lie close in memory. A table of single cells fits a core's cache and is read in hash order anyway: the
  // boxes keep their index order. The pairs found are reported in the order of the search by index described
  // below whatever the order searched.
  const bool listKeepsNeighbours = listSteps <= (long long)kNearStep * listPairs;
  const dxAABB *nearby = blockBits && !listKeepsNeighbours ? sortNearby(work, boxCount) : boxes;
  work.table.setSize(bucketCount);
  int *table = work.table.data();
  std::memset(table, 0, sizeof(int) * std::size_t(bucketCount));
  work.nodes.setSize(cellCount);
  Node *nodes = work.nodes.data();

  for (int k = 0; k < boxCount; k++) {
    const dxAABB &box = nearby[k];
    const int *db = box.dbounds;
    for (int x = db[0]; x <= db[1]; x++)
      for (int y = db[2]; y <= db[3]; y++)
        for (int z = db[4]; z <= db[5]; z++) table[bucketOf(box.level, x, y, z, bucketBits, blockBits)]++;
  }
  for (int b = 0, start = 0; b < bucketCount; b++) {
    const int size = table[b];
    table[b] = start;
    start += size;
  }
  for (int k = 0; k < boxCount; k++) {
    const dxAABB &box = nearby[k];
    const int *db = box.dbounds;
    for (int x = db[0]; x <= db[1]; x++)
      for (int y = db[2]; y <= db[3]; y++)
        for (int z = db[4]; z <= db[5]; z++) {
          Node &node = nodes[table[bucketOf(box.level, x, y, z, bucketBits, blockBits)]++];
          node.x = x;
          node.y = y;
          node.z = z;
          node.aabb = k;
          node.level = std::int16_t(box.level);
          node.corner = std::uint8_t((x == db[0] ? 1 : 0) | (y == db[2] ? 2 : 0) | (z == db[4] ? 4 : 0));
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

  // Boxes of one level meet in the cells they share: every two nodes of one cell, taken once per bucket, the
  // cell counting for the pair when between them the two nodes hold both boxes' minima on every axis. Each
  // bucket's run is read once, in place, instead of once per box filed in it.
  for (int b = 0, begin = 0; b < bucketCount; b++) {
    const int end = table[b];
    for (int u = begin; u + 1 < end; u++) {
      const Node &nodeU = nodes[u];
      const dxAABB &boxU = nearby[nodeU.aabb];
      for (int v = u + 1; v < end; v++) {
        const Node &nodeV = nodes[v];
        if ((nodeU.corner | nodeV.corner) != 7) continue;  // an earlier shared cell reports the pair
        if (nodeV.x != nodeU.x || nodeV.y != nodeU.y || nodeV.z != nodeU.z || nodeV.level != nodeU.level)
          continue;
        const dxAABB &boxV = nearby[nodeV.aabb];
        // Most boxes that share a cell do not overlap: the copies of the AABBs tell without reading the geoms,
        // and collideAABBs repeats the test with the rest of its checks.
        if (!boxesOverlap(boxU.bounds, boxV.bounds)) continue;
        const bool uFirst = boxU.index > boxV.index;
        const dxAABB &boxA = uFirst ? boxU : boxV;
        const dxAABB &boxB = uFirst ? boxV : boxU;
        const int *db = boxA.dbounds;
        const std::uint64_t levelRank = std::uint64_t(boxA.level - finest) << 35;
        const int cellIndex = 4 * (nodeU.x - db[0]) + 2 * (nodeU.y - db[2]) + (nodeU.z - db[4]);
        const std::uint64_t cellRank = std::uint64_t(cellIndex) << 32;
        work.found.push(PendingPair{levelRank | cellRank | std::uint64_t(boxB.index), boxA.index});
      }
    }
    begin = end;
  }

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
            const unsigned b = bucketOf(level, x, y, z, bucketBits, blockBits);
            const int end = table[b];
            const int begin = b ? table[b - 1] : 0;
            const int firstCorner = (x == db[0] ? 1 : 0) | (y == db[2] ? 2 : 0) | (z == db[4] ? 4 : 0);
            const std::uint64_t cellRank = std::uint64_t(4 * (x - db[0]) + 2 * (y - db[2]) + (z - db[4])) << 32;
            for (int n = begin; n < end; n++) {
              const Node &node = nodes[n];
              if (node.x != x || node.y != y || node.z != z || node.level != level) continue;
              if ((firstCorner | node.corner) != 7) continue;  // an earlier cell of A's loop is shared too
              const dxAABB &boxB = nearby[node.aabb];
              if (!boxesOverlap(boxA.bounds, boxB.bounds)) continue;
              work.found.push(PendingPair{levelRank | cellRank | std::uint64_t(boxB.index), boxA.index});
            }
          }
    }
  }
  reportInIndexOrder(work, boxCount, data, callback);

  // Big boxes, last filed first, against every box and then against each other. The box test on the copies
  // comes first (collideAABBs makes it too, before anything a geom could observe), so that only the geoms of
  // overlapping pairs are read, fetched ahead.
  for (int a = boxCount - 1; a >= 0; a--) {
#if defined(__GNUC__)
    if (bigCount && a >= kGeomPrefetchDistance) prefetchGeom(boxes[a - kGeomPrefetchDistance].geom);
#endif
    for (int i = bigCount - 1; i >= 0; i--)
      if (boxesOverlap(boxes[a].bounds, big[i]->aabb)) collideAABBs(boxes[a].geom, big[i], data, callback);
  }
  for (int i = bigCount - 1; i >= 0; i--)
    for (int j = i - 1; j >= 0; j--) collideAABBs(big[i], big[j], data, callback);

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
