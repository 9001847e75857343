// Joint groups: joint records packed back to back in an arena and freed all at once.
#ifndef KYN_SRC_JOINTS_GROUP_H
#define KYN_SRC_JOINTS_GROUP_H

#include "core/base.h"
#include "core/obstack.h"

struct dxJoint;

// A joint group: joint records packed back to back in an arena, freed all at once.
struct dxJointGroup : public dBase {
  int num;          // joint records allocated since the last empty
  dObStack stack;   // the records, in creation order
  dxJoint **order;  // the records in creation order, num of them; storage kept from one empty to the next
  int orderCapacity;

  dxJointGroup() : num(0), order(nullptr), orderCapacity(0) {}
  ~dxJointGroup();

  // Records a joint just created in the arena.
  void add(dxJoint *j) {
    if (num == orderCapacity) grow();
    order[num++] = j;
  }

 private:
  void grow();
};

#endif
