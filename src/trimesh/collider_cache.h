// The process-wide scratch of the mesh colliders: result lists, contact hash and local contact buffers,
// one set per nesting level, so that a host callback that collides another mesh from inside a collider gets
// its own set and leaves the outer collider's lists intact.
#ifndef KYN_SRC_TRIMESH_COLLIDER_CACHE_H
#define KYN_SRC_TRIMESH_COLLIDER_CACHE_H

#include <cstdint>
#include <memory>
#include <vector>

#include <kyn/collision.h>

#include "meshkit/queries.h"
#include "trimesh/contact_hash.h"

namespace kyn::trimesh {

// One buffered contact of the capsule and cylinder colliders.
struct sLocalContactData {
  dVector3 vPos;
  dVector3 vNormal;
  dReal fDepth;
  int triIndex;
  int nFlags;  // 1 keep, 0 discarded as a duplicate
};

// Everything one collider call works in. Lists are cleared, not released, between calls.
struct ColliderScratch {
  meshkit::TriangleList triangles;
  meshkit::RayHitList hits;
  meshkit::TrianglePairList pairs;
  CONTACT_KEY_HASH_TABLE _hashcontactset;
  std::vector<sLocalContactData> localContacts;
  // The mesh-mesh collider's contacts, built and merged here and copied to the host's array at the end, so
  // that a record merged away never reaches it.
  std::vector<dContactGeom> pairContacts;

  // The next free record of the buffered contacts, count of which are in use; the buffer grows (keeping
  // what it holds) and is kept from call to call.
  sLocalContactData &appendLocalContact(int count) {
    if (count >= int(localContacts.size())) localContacts.resize(localContacts.empty() ? 32 : 2 * localContacts.size());
    return localContacts[std::size_t(count)];
  }
};

// Of the buffered contacts still kept (nFlags 1), only the `room` deepest stay kept; the others are
// discarded. Ties keep the earlier contact.
inline void keepDeepest(sLocalContactData *contacts, int count, int room) {
  int kept = 0;
  for (int i = 0; i < count; ++i) kept += contacts[i].nFlags == 1;
  for (; kept > room; --kept) {
    int shallowest = -1;
    for (int i = 0; i < count; ++i)
      if (contacts[i].nFlags == 1 && (shallowest < 0 || contacts[i].fDepth <= contacts[shallowest].fDepth)) shallowest = i;
    contacts[shallowest].nFlags = 0;
  }
}

// Scratch sets on the plain run-time heap, never through the host's memory hooks: the cache outlives any
// hooks the host installs or removes.
class TrimeshCollidersCache {
 public:
  ColliderScratch &enter() {
    if (depth_ == frames_.size()) frames_.push_back(std::unique_ptr<ColliderScratch>(new ColliderScratch()));
    return *frames_[depth_++];
  }
  void leave() { --depth_; }
  // Releases every scratch set (only outside any collider call).
  void releaseAll() {
    if (depth_ == 0) std::vector<std::unique_ptr<ColliderScratch>>().swap(frames_);
  }
  std::size_t depth() const { return depth_; }

 private:
  std::vector<std::unique_ptr<ColliderScratch>> frames_;
  std::size_t depth_ = 0;
};

extern TrimeshCollidersCache g_ccTrimeshCollidersCache;

// The scratch set of one collider call, handed back when the call returns.
class ScratchScope {
 public:
  ScratchScope() : scratch_(g_ccTrimeshCollidersCache.enter()) {}
  ~ScratchScope() { g_ccTrimeshCollidersCache.leave(); }
  ScratchScope(const ScratchScope &) = delete;
  ScratchScope &operator=(const ScratchScope &) = delete;
  ColliderScratch *operator->() { return &scratch_; }
  ColliderScratch &get() { return scratch_; }

 private:
  ColliderScratch &scratch_;
};

}  // namespace kyn::trimesh

// Called by the library's final close: releases the colliders' scratch memory.
void opcode_collider_cleanup();

#endif
