// The one process-wide instance of the mesh colliders' scratch, built when the library is loaded.
#include "trimesh/collider_cache.h"

namespace kyn::trimesh {

TrimeshCollidersCache g_ccTrimeshCollidersCache;

}  // namespace kyn::trimesh

void opcode_collider_cleanup() { kyn::trimesh::g_ccTrimeshCollidersCache.releaseAll(); }
