// The structure check of a world's body and joint lists, and the randomised stress test built on it.

#include <kyn/error.h>
#include <kyn/joints.h>
#include <kyn/misc.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "world/records.h"

namespace {

// Marks the objects of one check; a new value per check, so that marks left by earlier checks never count.
int g_world_check_tag_generator = 0;

// Two walkers, one a step at a time and one two steps: in a list with a loop they meet.
bool listHasLoops(dObject *first) {
  // An empty list has no loop, and returning here lets the walkers below start from a real object.
  if (first == nullptr) return false;
  dObject *slow = first, *fast = first;
  for (;;) {
    // Both links are tested before the two-step jump, so a list without a loop ends here, whether
    // its length is odd or even.
    if (fast->next == nullptr || fast->next->next == nullptr) return false;
    fast = fast->next->next;
    slow = slow->next;
    if (slow == fast) return true;
  }
}

// The order of the passes matters: every later walk runs until a null link, so a loop has to be
// ruled out first.
void checkWorld(dxWorld *w) {
  if (listHasLoops(w->firstbody)) dDebug(0, "body list has loops");
  if (listHasLoops(w->firstjoint)) dDebug(0, "joint list has loops");

  for (dObject *b = w->firstbody; b; b = b->next)
    if (b->next && b->next->tome != &b->next) dDebug(0, "bad tome pointer in body list");
  for (dObject *j = w->firstjoint; j; j = j->next)
    if (j->next && j->next->tome != &j->next) dDebug(0, "bad tome pointer in joint list");

  int n = 0;
  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next)) n++;
  if (w->nb != n) dDebug(0, "body count incorrect");
  n = 0;
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) n++;
  if (w->nj != n) dDebug(0, "joint count incorrect");

  // The constructor sets tag to 0 and the first check uses 1, so an object that was never marked
  // does not match.
  const int count = ++g_world_check_tag_generator;
  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next)) b->tag = count;
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) j->tag = count;

  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next))
    if (b->world != w) dDebug(0, "bad world pointer in body list");
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next))
    if (j->world != w) dDebug(0, "bad world pointer in joint list");

  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) {
    for (int i = 0; i < 2; ++i) {
      const dxBody *b = j->node[i].body;
      // An end without a body is allowed and has no node list to search.
      if (!b) continue;
      bool found = false;
      for (const dxJointNode *nd = b->firstjoint; nd; nd = nd->next)
        if (nd->joint == j) found = true;
      if (!found) dDebug(0, "joint not in joint list of attached body");
    }
  }

  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next)) {
    for (dxJointNode *nd = b->firstjoint; nd; nd = nd->next) {
      // A joint's two nodes are cross-linked: the one in b's list names the body at the other end.
      // If nd is node[0], b is therefore found in node[1].body, and the other way round. The
      // node's address tells which of the two it is.
      if (&nd->joint->node[0] == nd) {
        if (nd->joint->node[1].body != b) dDebug(0, "bad body pointer in joint node of body list (1)");
      } else {
        if (nd->joint->node[0].body != b) dDebug(0, "bad body pointer in joint node of body list (2)");
      }
      // Only joints reached from the world's own list carry this check's mark, so a different tag
      // means the body refers to a joint outside that list.
      if (nd->joint->tag != count) dDebug(0, "bad joint node pointer in body");
    }
  }

  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) {
    // Two null ends pass, since only a real body attached to both ends counts as a duplicate.
    if (j->node[0].body && j->node[0].body == j->node[1].body) dDebug(0, "non-distinct body pointers in joint");
    if ((j->node[0].body && j->node[0].body->tag != count) || (j->node[1].body && j->node[1].body->tag != count))
      dDebug(0, "bad body pointer in joint");
  }
}

constexpr int kMaxTestObjects = 100;

}  // namespace

extern "C" {

void dWorldCheck(dWorldID w) { checkWorld(w); }

void dTestDataStructures(void) {
  dWorldID w = dWorldCreate();
  checkWorld(w);
  dBodyID body[kMaxTestObjects];
  dJointID joint[kMaxTestObjects];
  int nb = 0, nj = 0;
  // The loop has no exit of its own. Each pass tries five changes, each at about even odds, and
  // checks the world after every one made.
  for (;;) {
    if (nb < kMaxTestObjects && dRandReal() > dReal(0.5)) {
      body[nb++] = dBodyCreate(w);
      checkWorld(w);
    }
    if (nj < kMaxTestObjects && nb > 2 && dRandReal() > dReal(0.5)) {
      const int a = dRandInt(nb);
      int b = dRandInt(nb);
      // The ends must differ or checkWorld reports the joint. With nb = 3 and a = b = 2, b wraps
      // round to 0.
      if (b == a) b = (b + 1) % nb;
      joint[nj] = dJointCreateBall(w, nullptr);
      dJointAttach(joint[nj], body[a], body[b]);
      nj++;
      checkWorld(w);
    }
    if (nj > 0 && nb > 2 && dRandReal() > dReal(0.5)) {
      const int a = dRandInt(nb);
      int b = dRandInt(nb);
      if (b == a) b = (b + 1) % nb;
      dJointAttach(joint[dRandInt(nj)], body[a], body[b]);
      checkWorld(w);
    }
    // Joints attached to this body stay in joint[], so later passes go on to reattach or destroy
    // them.
    if (nb > 0 && dRandReal() > dReal(0.5)) {
      const int k = dRandInt(nb);
      dBodyDestroy(body[k]);
      // The last handle fills the gap to keep the array dense: with nb = 5 and k = 1, body[4]
      // moves to slot 1 and nb becomes 4.
      body[k] = body[--nb];
      checkWorld(w);
    }
    if (nj > 0 && dRandReal() > dReal(0.5)) {
      const int k = dRandInt(nj);
      dJointDestroy(joint[k]);
      joint[k] = joint[--nj];
      checkWorld(w);
    }
  }
}

}  // extern "C"
