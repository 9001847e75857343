// Joint groups: joint records packed in an arena, destroyed together, most recent first.
#include "core/report.h"

#include "core/prefetch.h"
#include "joints/group.h"
#include "joints/joint.h"
#include "world/records.h"

dJointGroupID dJointGroupCreate(int /*max_size*/) { return new dxJointGroup; }

dxJointGroup::~dxJointGroup() { dFree(order, sizeof(dxJoint *) * orderCapacity); }

void dxJointGroup::grow() {
  const int capacity = orderCapacity > 0 ? 2 * orderCapacity : 64;
  dxJoint **fresh = static_cast<dxJoint **>(dAlloc(sizeof(dxJoint *) * capacity));
  for (int i = 0; i < num; i++) fresh[i] = order[i];
  dFree(order, sizeof(dxJoint *) * orderCapacity);
  order = fresh;
  orderCapacity = capacity;
}

void dJointGroupEmpty(dJointGroupID group) {
  dAASSERT(group);
  // Most recent first, which finds each node near the head of its body's list. The bodies lie anywhere in
  // memory: the head of each list a joint further on is unlinked from is fetched ahead. The joint records
  // themselves lie back to back, in the order walked backwards.
  dxJoint *const *order = group->order;
  for (int i = group->num - 1; i >= 0; i--) {
    if (i >= dxPrefetchDistance) {
      const dxJoint *ahead = order[i - dxPrefetchDistance];
      if (ahead->world)
        for (int k = 0; k < 2; ++k)
          if (const dxBody *body = ahead->node[k].body) dxPrefetchSpan(&body->firstjoint, &body->firstjoint);
    }
    // A joint whose world was destroyed first was detached by the world and is only storage now.
    if (order[i]->world) unlinkAndDestructJoint(order[i]);
  }
  group->num = 0;
  group->stack.freeAll();
}

void dJointGroupDestroy(dJointGroupID group) {
  dAASSERT(group);
  dJointGroupEmpty(group);
  delete group;
}
