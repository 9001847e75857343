// Joint groups: joint records packed in an arena, destroyed together, most recent first.
#include "core/report.h"

#include "joints/group.h"
#include "joints/joint.h"

dJointGroupID dJointGroupCreate(int /*max_size*/) { return new dxJointGroup; }

dxJointGroup::~dxJointGroup() { dFree(order, sizeof(dxJoint *) * orderCapacity); }

void dJointGroupEmpty(dJointGroupID group) {
  dAASSERT(group);
  const int count = group->num;
  // The records can only be walked forwards (each one's size gives the next); collect them so that they can
  // be destroyed most recent first, which finds each node near the head of its body's list.
  if (count > group->orderCapacity) {
    int capacity = group->orderCapacity > 0 ? group->orderCapacity : 16;
    while (capacity < count) capacity *= 2;
    dFree(group->order, sizeof(dxJoint *) * group->orderCapacity);
    group->order = static_cast<dxJoint **>(dAlloc(sizeof(dxJoint *) * capacity));
    group->orderCapacity = capacity;
  }
  dxJoint **order = group->order;
  dxJoint *j = static_cast<dxJoint *>(group->stack.rewind());
  for (int i = 0; i < count; i++) {
    order[i] = j;
    if (i + 1 < count) j = static_cast<dxJoint *>(group->stack.next(static_cast<int>(j->size())));
  }
  for (int i = count - 1; i >= 0; i--) {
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
