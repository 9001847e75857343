// The kit's queries against a tree: a sphere, an oriented box, a ray and another tree, with the
// caller-owned result lists and the per-query temporal-coherence caches they use.
//
// Frames: every query takes the mesh's pose (its own frame placed in the world: world = R * local + t) and the
// query volume in world coordinates; the volume is carried into the mesh's frame once and the tree is walked
// there. Results are host triangle indices. Queries allocate nothing once the result lists and caches have
// grown to their working size (they are cleared, not released, at the start of each query), and keep no state
// outside the arguments: several queries may be in progress at once, for instance one started from a callback
// that walks another's results.
#pragma once

#include <cstdint>
#include <vector>

#include "meshkit/tree.h"
#include "meshkit/vec.h"

namespace kyn::meshkit {

// ---- Volumes -------------------------------------------------------------------------------------------------

struct Sphere {
  Vec3 center;
  float radius;
};

// A box of half sizes halfExtents along its own axes; rotation's columns are those axes (a point p of the box's
// frame lies at rotation * p + center).
struct OrientedBox {
  Vec3 center;
  Vec3 halfExtents;
  Mat3 rotation;
};

// The points origin + t * direction for 0 <= t <= length. The direction need not be unit: hit distances are
// values of t, so they are lengths only for a unit direction.
struct Ray {
  Vec3 origin;
  Vec3 direction;
  float length;
};

// ---- Result lists ----------------------------------------------------------------------------------------------

// Host triangle indices, in no defined order, each at most once.
using TriangleList = std::vector<uint32_t>;

struct RayHit {
  uint32_t triangle;  // host triangle index
  float distance;     // t of the hit point origin + t * direction
  float u, v;         // barycentric: hit = (1 - u - v) * V0 + u * V1 + v * V2
};
using RayHitList = std::vector<RayHit>;

struct TrianglePair {
  uint32_t first;   // triangle of the first tree
  uint32_t second;  // triangle of the second tree
};
using TrianglePairList = std::vector<TrianglePair>;

// ---- Temporal-coherence caches -----------------------------------------------------------------------------------
// A cache remembers the candidates of an enlarged ("fat") volume. While later volumes of the same query stay
// inside that fat volume, on the same tree in the same state, the remembered list is handed out again instead
// of walking the tree: it holds every triangle the new volume can overlap, and possibly more. Otherwise the
// tree is walked with a new fat volume. A cache belongs to one caller (for instance one pair of geoms); it
// never changes what a query is guaranteed to report, only how many extra candidates come with it.

struct SphereCache {
  // Radius factor of the remembered sphere (>= 1; 1 reuses the list only for a sphere inside the last one).
  float fatCoeff = 1.1f;

  // Forgets the remembered list (keeps its memory).
  void reset() { stamp_ = 0; }
  // Forgets the list and releases its memory.
  void release() {
    reset();
    TriangleList().swap(triangles_);
  }

 private:
  friend bool querySphere(const Tree&, const Pose&, const Sphere&, TriangleList&, SphereCache*, bool);
  uint64_t stamp_ = 0;    // tree stamp of the remembered list; 0 = nothing remembered
  Vec3 center_{0, 0, 0};  // fat sphere, mesh frame
  float radius_ = 0;
  TriangleList triangles_;
};

struct BoxCache {
  // Half-size factor of the remembered box (>= 1).
  float fatCoeff = 1.1f;

  void reset() { stamp_ = 0; }
  void release() {
    reset();
    TriangleList().swap(triangles_);
  }

 private:
  friend bool queryBox(const Tree&, const Pose&, const OrientedBox&, TriangleList&, BoxCache*, bool, bool);
  uint64_t stamp_ = 0;
  OrientedBox box_{};  // fat box, mesh frame
  TriangleList triangles_;
};

// ---- Queries ----------------------------------------------------------------------------------------------------

// Clears `out` and fills it with every triangle whose leaf box overlaps the sphere; with primitiveTests, only
// those whose triangle lies within radius of the center (closest-point distance). Returns !out.empty().
// `cache` may be null (no temporal coherence).
bool querySphere(const Tree& tree, const Pose& meshPose, const Sphere& sphere, TriangleList& out,
                 SphereCache* cache = nullptr, bool primitiveTests = false);

// Clears `out` and fills it with the triangles overlapping the box. primitiveTests: each candidate triangle is
// tested exactly against the box (separating axes); otherwise every triangle of an overlapping leaf is
// reported. fullBoxTest: node boxes are tested on all 15 separating axes instead of the 6 face axes (fewer
// nodes visited, more arithmetic per node). Returns !out.empty().
bool queryBox(const Tree& tree, const Pose& meshPose, const OrientedBox& box, TriangleList& out,
              BoxCache* cache = nullptr, bool primitiveTests = true, bool fullBoxTest = true);

enum class RayMode : uint8_t {
  First,    // one hit, the first the walk meets (any hit: for occlusion)
  Closest,  // one hit, the smallest distance (ties: the smallest triangle index)
  All,      // every hit, in no defined order
};

struct RaySettings {
  RayMode mode = RayMode::Closest;
  // Skip hits on a triangle's back face. The front face is the one the normal (V1 - V0) x (V2 - V0) points
  // out of (counter-clockwise seen from the front); a ray hits it when direction . normal < 0.
  bool cullBackFaces = false;
};

// Clears `out` and fills it with the hits of the ray (0 <= distance <= length, inside the triangle including
// its edges; rays parallel to a triangle's plane and degenerate triangles give no hit). Returns !out.empty().
bool queryRay(const Tree& tree, const Pose& meshPose, const Ray& ray, const RaySettings& settings, RayHitList& out);

// Clears `out` and fills it with the pairs (triangle of a, triangle of b) whose leaf boxes overlap; with
// primitiveTests, only the pairs whose triangles intersect (touching counts). Both trees are placed in the same
// outer frame by their poses. Returns !out.empty().
bool queryPairs(const Tree& a, const Pose& poseA, const Tree& b, const Pose& poseB, TrianglePairList& out,
                bool primitiveTests = true);

// The same with b's pose given relative to a's frame (relativePose(poseA, poseB)).
bool queryPairsRelative(const Tree& a, const Tree& b, const Pose& bInA, TrianglePairList& out,
                        bool primitiveTests = true);

}  // namespace kyn::meshkit
