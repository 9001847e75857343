// The mesh collision kit's interface: a view over a host's triangle arrays, a bounding-volume tree built over
// it, and the sphere, oriented-box, ray and tree-against-tree queries with their results and caches.
//
// Typical use:
//   MeshView view;  view.vertices = ...; view.vertexStride = 16; view.vertexCount = n; ...
//   Tree tree;      tree.build(view);              // once; tree.refit() after moving vertices in place
//   TriangleList candidates;                       // caller-owned, reused from query to query
//   BoxCache cache;                                // optional, one per pair of objects
//   if (queryBox(tree, meshPose, box, candidates, &cache)) for (uint32_t t : candidates) ...
#pragma once

#include "meshkit/mesh_view.h"
#include "meshkit/overlap.h"
#include "meshkit/queries.h"
#include "meshkit/tree.h"
#include "meshkit/vec.h"
