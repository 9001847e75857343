// Internal limits of the kit's tree shared by its build and its queries: leaf size, depth bound, traversal
// stack size and the safety margins that keep culling conservative.
#pragma once

#include <cstdint>

namespace kyn::meshkit {

// Most triangles in one leaf (BuildSettings::maxLeafTriangles is clamped to 1 .. this).
constexpr uint32_t kMaxLeafTriangles = 16;

// From this depth on ranges are split at their median: at most 27 further levels then reach leaves of any
// range of up to 2^27 triangles (Tree::kMaxTriangles), so no root-to-leaf path is longer than
// kMedianSplitDepth + 28 boxes.
constexpr uint32_t kMedianSplitDepth = 32;

// Entries of a query's traversal stack: a walk of one tree pushes at most one entry per level, a walk of two
// trees at most one per level of either.
constexpr int kTraversalStack = 2 * (kMedianSplitDepth + 40);

// Leaf boxes are widened by this fraction of their largest coordinate (about 64 units in the last place).
constexpr float kBoxPadRelative = 8e-6f;

// Node tests accept volumes that miss a box by up to this fraction of the quantities compared.
constexpr float kNodeTolerance = 1e-5f;

}  // namespace kyn::meshkit
