// The island walk of a world step: awake bodies connected by enabled joints grouped depth-first and handed
// to a stepper one island at a time, and the world's step arena.

#include "core/report.h"

#include "core/prefetch.h"
#include "solver/autodisable.h"
#include "solver/islands.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision/geom.h"
#include "joints/joint.h"
#include "world/records.h"

// The arena lives in the world from its first step until dWorldDestroy.
dxArena *dxWorldStepArena(dxWorld *world) {
  if (world->stepArena == nullptr) world->stepArena = new dxArena;
  return world->stepArena;
}

void dxWorldReleaseStepArena(dxWorld *world) {
  delete world->stepArena;
  world->stepArena = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
void dxProcessIslands(dxWorld *world, dReal stepsize, dstepper_fn_t stepper) {
  if (world->nb == 0) return;

  dxArena *arena = dxWorldStepArena(world);
  const dxArena::Mark start = arena->mark();

  const int worldBodies = world->nb;
  const int worldJoints = world->nj;
  const int stackCapacity = worldBodies < worldJoints ? worldBodies : worldJoints;
  dxBody **body = arena->allocArray<dxBody *>(worldBodies);
  dxJoint **joint = arena->allocArray<dxJoint *>(worldJoints > 0 ? worldJoints : 1);
  dxBody **stack = arena->allocArray<dxBody *>(stackCapacity > 0 ? stackCapacity : 1);

  // Auto-disable judges the velocities left by the previous step before anything moves; it reads and
  // writes each body alone, so the same pass over the list clears the bodies' tags.
  for (dxBody *b = world->firstbody; b; b = static_cast<dxBody *>(b->next)) {
    dxHandleAutoDisabling(b, stepsize);
    b->tag = 0;
  }
  for (dxJoint *j = world->firstjoint; j; j = static_cast<dxJoint *>(j->next)) j->tag = 0;

  for (dxBody *bb = world->firstbody; bb; bb = static_cast<dxBody *>(bb->next)) {
    if (bb->tag || (bb->flags & dxBodyDisabled)) continue;

    // Depth-first walk from bb over enabled joints. Bodies join the island when they are popped, joints
    // when they are first reached; disabled bodies are taken in, so an awake body wakes its neighbours.
    int bcount = 0, jcount = 0, stacksize = 0;
    bb->tag = 1;
    body[bcount++] = bb;
    dxBody *current = bb;
    for (;;) {
      for (dxJointNode *n = current->firstjoint; n; n = n->next) {
#if defined(__GNUC__)
        // The walk chases pointers from record to record, in no order the hardware could follow: the next
        // node's joint is fetched while this one is judged, and so is the first node of a body pushed on
        // the stack, which is soon popped.
        if (n->next) __builtin_prefetch(n->next);
#endif
        dxJoint *j = n->joint;
        if (j->tag || !j->isEnabled()) continue;
        j->tag = 1;
        joint[jcount++] = j;
        dxBody *other = n->body;
        if (other && !other->tag) {
          other->tag = 1;
#if defined(__GNUC__)
          if (other->firstjoint) __builtin_prefetch(other->firstjoint);
#endif
          stack[stacksize++] = other;
          dIASSERT(stacksize <= world->nb);
          dIASSERT(stacksize <= world->nj);
        }
      }
      if (stacksize == 0) break;
      current = stack[--stacksize];
      body[bcount++] = current;
    }

    const dxArena::Mark island = arena->mark();
    stepper(world, body, bcount, joint, jcount, stepsize);
    arena->rewind(island);

    // The island is awake as a whole; the stepper may have used the tags as scratch.
    for (int i = 0; i < bcount; ++i) {
      if (i + dxPrefetchDistance < bcount) {
        const dxBody *ahead = body[i + dxPrefetchDistance];
        dxPrefetchSpan(&ahead->tag, &ahead->flags);
      }
      body[i]->tag = 1;
      body[i]->flags &= ~dxBodyDisabled;
    }
    for (int i = 0; i < jcount; ++i) {
      if (i + dxPrefetchDistance < jcount) {
        const dxJoint *ahead = joint[i + dxPrefetchDistance];
        dxPrefetchSpan(&ahead->tag, &ahead->tag);
      }
      joint[i]->tag = 1;
    }
  }

  arena->rewind(start);
  arena->endStep();

  // Every awake body and every joint that reaches one must have been stepped, nothing else.
  for (dxBody *b = world->firstbody; b; b = static_cast<dxBody *>(b->next)) {
    if (b->flags & dxBodyDisabled) {
      if (b->tag) dDebug(0, "disabled body tagged");
    } else {
      if (!b->tag) dDebug(0, "enabled body not tagged");
    }
  }
  for (dxJoint *j = world->firstjoint; j; j = static_cast<dxJoint *>(j->next)) {
    const dxBody *b1 = j->node[0].body;
    const dxBody *b2 = j->node[1].body;
    const bool reachesAwakeBody =
        b1 && j->isEnabled() && ((b1->flags & dxBodyDisabled) == 0 || (b2 && (b2->flags & dxBodyDisabled) == 0));
    if (reachesAwakeBody) {
      if (!j->tag) dDebug(0, "attached enabled joint not tagged");
    } else {
      if (j->tag) dDebug(0, "unattached or disabled joint tagged");
    }
  }
}

