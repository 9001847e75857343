// The joint base record: construction, life cycle, attachment to bodies through the adjacency nodes, the
// per-joint accessors and the connectivity queries over a body's joints.
#include "core/report.h"

#include <kyn/objects.h>

#include "joints/joint.h"

// ---------------------------------------------------------------------------------------------------------
// Base record

dxJoint::~dxJoint() {}

void dxJoint::setRelativeValues() {}

bool dxJoint::writeWholeRows(Info2 *, dReal) { return false; }

// Unlinks the joint from its world's list and runs its destructor; the storage is the caller's to release.
void unlinkAndDestructJoint(dxJoint *j) {
  // These steps read the joint's nodes, links and world pointer, so the destructor comes last.
  removeJointReferencesFromAttachedBodies(j);
  removeObjectFromList(j);
  j->world->nj--;
  j->~dxJoint();
}

void removeJointReferencesFromAttachedBodies(dxJoint *j) {
  for (int i = 0; i < 2; i++) {
    dxBody *body = j->node[i].body;
    if (!body) continue;
    // Walks by the address of each link, so removing the head of the list needs no separate case.
    // The two bodies differ, so a list holds at most one node of this joint and the search can
    // stop there.
    for (dxJointNode **link = &body->firstjoint; *link; link = &(*link)->next) {
      if ((*link)->joint == j) {
        *link = (*link)->next;
        break;
      }
    }
  }
  // Cleared only after both lists are done: node[0] sits in body 2's list, so clearing its next
  // during the first pass would cut off the rest of that list.
  for (int i = 0; i < 2; i++) {
    j->node[i].body = nullptr;
    j->node[i].next = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle and attachment

void dJointDestroy(dJointID j) {
  dAASSERT(j);
  // size() is virtual and dFree needs its result, so it is read while the object still exists.
  const size_t recordSize = j->size();
  if (j->flags & dJOINT_INGROUP) return;
  unlinkAndDestructJoint(j);
  dFree(j, recordSize);
}

void dJointAttach(dJointID joint, dBodyID body1, dBodyID body2) {
  dUASSERT(joint, "bad joint argument in %s()");
  dUASSERT(body1 == nullptr || body1 != body2, "can't have body1==body2 in %s()");
  dxWorld *world = joint->world;
  dUASSERT((!body1 || body1->world == world) && (!body2 || body2->world == world),
           "joint and bodies must be in same world in %s()");
  dUASSERT(!(joint->flags & dJOINT_TWOBODIES) || ((body1 != nullptr) == (body2 != nullptr)),
           "joint can not be attached to just one body in %s()");

  // The same two nodes are reused, so they must leave the old bodies' lists before their links are
  // overwritten.
  if (joint->node[0].body || joint->node[1].body) removeJointReferencesFromAttachedBodies(joint);

  // A joint with one body always keeps it as body 1; the flag lets the getters present the host's order.
  if (!body1) {
    body1 = body2;
    body2 = nullptr;
    joint->flags |= dJOINT_REVERSE;
  } else {
    joint->flags &= ~dJOINT_REVERSE;
  }

  // The nodes are linked crosswise. For (A, B), A's list gets node[1], which names B, and B's list
  // gets node[0], which names A. For (null, B), B becomes body 1 and its list gets node[1] with a
  // null body, meaning the world.
  joint->node[0].body = body1;
  joint->node[1].body = body2;
  if (body1) {
    joint->node[1].next = body1->firstjoint;
    body1->firstjoint = &joint->node[1];
  } else {
    joint->node[1].next = nullptr;
  }
  if (body2) {
    joint->node[0].next = body2->firstjoint;
    body2->firstjoint = &joint->node[0];
  } else {
    joint->node[0].next = nullptr;
  }

  // Runs once nodes and reverse flag are final, since overrides read them; a pure detach leaves
  // the stored data alone.
  if (body1 || body2) joint->setRelativeValues();
}

void dJointEnable(dJointID j) {
  dAASSERT(j);
  j->flags &= ~dJOINT_DISABLED;
}

void dJointDisable(dJointID j) {
  dAASSERT(j);
  j->flags |= dJOINT_DISABLED;
}

int dJointIsEnabled(dJointID j) {
  dAASSERT(j);
  return (j->flags & dJOINT_DISABLED) == 0;
}

void dJointSetData(dJointID j, void *data) {
  dAASSERT(j);
  j->userdata = data;
}

void *dJointGetData(dJointID j) {
  dAASSERT(j);
  return j->userdata;
}

dJointType dJointGetType(dJointID j) {
  dAASSERT(j);
  return j->type();
}

dBodyID dJointGetBody(dJointID joint, int index) {
  dAASSERT(joint);
  // The cast turns a negative index into a large one, so a single test covers both ends. After
  // attaching (null, B), index 0 gives null and index 1 gives B.
  if (static_cast<unsigned>(index) < 2) {
    if (joint->flags & dJOINT_REVERSE) return joint->node[1 - index].body;
    return joint->node[index].body;
  }
  return nullptr;
}

int dJointGetNumBodies(dJointID j) {
  dUASSERT(j, "bad joint argument in %s()");
  if (!j->node[0].body) return 0;
  return j->node[1].body ? 2 : 1;
}

void dJointSetFeedback(dJointID j, dJointFeedback *f) {
  dAASSERT(j);
  j->feedback = f;
}

dJointFeedback *dJointGetFeedback(dJointID j) {
  dAASSERT(j);
  return j->feedback;
}

// ---------------------------------------------------------------------------------------------------------
// Connectivity: each body's node list names, per joint, the body at the other end.

int dAreConnected(dBodyID b1, dBodyID b2) {
  dAASSERT(b1 && b2);
  // A joint between two bodies has a node in both lists, so walking one is enough; disabled joints
  // count too.
  for (const dxJointNode *n = b1->firstjoint; n; n = n->next)
    if (n->body == b2) return 1;
  return 0;
}

int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_type) {
  dAASSERT(b1 && b2);
  for (const dxJointNode *n = b1->firstjoint; n; n = n->next)
    if (n->body == b2 && n->joint->type() != joint_type) return 1;
  return 0;
}

dJointID dConnectingJoint(dBodyID in_b1, dBodyID in_b2) {
  dAASSERT(in_b1 || in_b2);
  // Without a first body, look for the joints between the second body and the world.
  dxBody *walked = in_b1 ? in_b1 : in_b2;
  dxBody *other = in_b1 ? in_b2 : nullptr;
  // Attachment puts nodes at the head of the list, so the joint attached last is found first.
  for (const dxJointNode *n = walked->firstjoint; n; n = n->next)
    if (n->body == other) return n->joint;
  return nullptr;
}

int dConnectingJointList(dBodyID in_b1, dBodyID in_b2, dJointID *out_list) {
  dAASSERT(in_b1 || in_b2);
  dxBody *walked = in_b1 ? in_b1 : in_b2;
  dxBody *other = in_b1 ? in_b2 : nullptr;
  int count = 0;
  // The count is not bounded here: out_list must have room for every joint between the pair.
  for (const dxJointNode *n = walked->firstjoint; n; n = n->next)
    if (n->body == other) out_list[count++] = n->joint;
  return count;
}
