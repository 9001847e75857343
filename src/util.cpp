#include "config.h"

#include "util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision_kernel.h"
#include "joints/joint.h"
#include "objects.h"

// ---------------------------------------------------------------------------------------------------------
// Scratch arena

dxArena::~dxArena() {
  Block *b = first_;
  while (b) {
    Block *next = b->next;
    freeBlock(b);
    b = next;
  }
}

dxArena::Block *dxArena::newBlock(size_t capacity) {
  // The header sits at the start of the allocation; data starts at the first aligned address after it.
  const size_t rawSize = sizeof(Block) + kAlign + capacity;
  unsigned char *raw = static_cast<unsigned char *>(dAlloc(rawSize));
  Block *b = reinterpret_cast<Block *>(raw);
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw + sizeof(Block));
  const uintptr_t aligned = (start + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
  b->next = nullptr;
  b->capacity = capacity;
  b->used = 0;
  b->rawSize = rawSize;
  b->data = reinterpret_cast<unsigned char *>(aligned);
  return b;
}

void dxArena::freeBlock(Block *b) { dFree(b, b->rawSize); }

void *dxArena::allocSlow(size_t bytes) {
  static const size_t kFirstBlock = 64 * 1024;
  if (current_ == nullptr) {
    // Rewound to the very start (or never used): restart from the head of the chain.
    if (first_ == nullptr) first_ = newBlock(bytes > kFirstBlock ? bytes : kFirstBlock);
    current_ = first_;
    current_->used = 0;
    before_ = 0;
    if (bytes <= current_->capacity) {
      current_->used = bytes;
      notePeak();
      return current_->data;
    }
  }
  // Move on to the next block of the chain, or add one at least twice as large as the current one.
  before_ += current_->used;
  Block *next = current_->next;
  if (next == nullptr || next->capacity < bytes) {
    size_t capacity = current_->capacity * 2;
    if (capacity < bytes) capacity = bytes;
    Block *fresh = newBlock(capacity);
    fresh->next = next;
    current_->next = fresh;
    next = fresh;
  }
  current_ = next;
  current_->used = bytes;
  notePeak();
  return current_->data;
}

void dxArena::rewind(const Mark &m) {
  current_ = m.block;
  before_ = m.before;
  if (current_) current_->used = m.used;
}

void dxArena::endStep() {
  if (first_ != nullptr && first_->next != nullptr) {
    // Allocations that were split over blocks become contiguous: allow one alignment gap per block.
    size_t blocks = blockCount();
    size_t capacity = peak_ + blocks * kAlign;
    capacity += capacity / 8;
    Block *b = first_;
    while (b) {
      Block *next = b->next;
      freeBlock(b);
      b = next;
    }
    first_ = newBlock(capacity);
  }
  current_ = first_;
  if (current_) current_->used = 0;
  before_ = 0;
  peak_ = 0;
}

size_t dxArena::capacity() const {
  size_t total = 0;
  for (const Block *b = first_; b; b = b->next) total += b->capacity;
  return total;
}

size_t dxArena::blockCount() const {
  size_t count = 0;
  for (const Block *b = first_; b; b = b->next) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------------------
void dxGatherRowCounts(dxArena *arena, dxJoint *const *islandJoints, int nj, dxJoint ***jointOut,
                       dxJoint::Info1 **infoOut) {
  dxJoint **joint = arena->allocArray<dxJoint *>(nj > 0 ? nj : 1);
  if (nj > 0) std::memcpy(joint, islandJoints, nj * sizeof(dxJoint *));
  dxJoint::Info1 *info = arena->allocArray<dxJoint::Info1>(nj > 0 ? nj : 1);
  for (int i = 0; i < nj; ++i) joint[i]->getInfo1(info + i);
  *jointOut = joint;
  *infoOut = info;
}

int dxCompactActiveJoints(dxJoint **joint, dxJoint::Info1 *info, int nj, bool tagActive) {
  int activeCount = 0;
  for (int i = 0; i < nj; ++i) {
    if (info[i].m > 0) {
      joint[activeCount] = joint[i];
      info[activeCount] = info[i];
      if (tagActive) joint[activeCount]->tag = activeCount;
      activeCount++;
    } else if (tagActive) {
      joint[i]->tag = -1;
    }
  }
  return activeCount;
}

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
// Auto-disable

void dInternalHandleAutoDisabling(dxWorld *world, dReal stepsize) {
  for (dxBody *bb = world->firstbody; bb; bb = static_cast<dxBody *>(bb->next)) {
    // Bodies flying free are never put to sleep.
    if (bb->firstjoint == nullptr) continue;
    if ((bb->flags & (dxBodyAutoDisable | dxBodyDisabled)) != dxBodyAutoDisable) continue;
    if (bb->adis.average_samples == 0) continue;

    dUASSERT(bb->average_counter < bb->adis.average_samples, "buffer overflow in %s()");

    // Ring buffers of the last average_samples velocities.
    dReal *lsample = bb->average_lvel_buffer[bb->average_counter];
    dReal *asample = bb->average_avel_buffer[bb->average_counter];
    for (int k = 0; k < 3; ++k) {
      lsample[k] = bb->lvel[k];
      asample[k] = bb->avel[k];
    }
    bb->average_counter++;
    if (bb->average_counter >= bb->adis.average_samples) {
      bb->average_counter = 0;
      bb->average_ready = 1;
    }

    bool moving = true;
    if (bb->average_ready) {
      dVector3 averageLvel = {0, 0, 0, 0};
      dVector3 averageAvel = {0, 0, 0, 0};
      const unsigned int samples = bb->adis.average_samples;
      for (unsigned int s = 0; s < samples; ++s) {
        dAddVectors3(averageLvel, averageLvel, bb->average_lvel_buffer[s]);
        dAddVectors3(averageAvel, averageAvel, bb->average_avel_buffer[s]);
      }
      if (samples > 1) {
        const dReal scale = REAL(1.0) / (dReal)samples;
        dScaleVector3(averageLvel, scale);
        dScaleVector3(averageAvel, scale);
      }
      // Thresholds are stored squared; a speed exactly at the threshold counts as idle.
      moving = dVector3LengthSquare(averageLvel) > bb->adis.linear_average_threshold ||
               dVector3LengthSquare(averageAvel) > bb->adis.angular_average_threshold;
    }

    if (moving) {
      bb->adis_stepsleft = bb->adis.idle_steps;
      bb->adis_timeleft = bb->adis.idle_time;
    } else {
      bb->adis_stepsleft--;
      bb->adis_timeleft -= stepsize;
    }

    if (bb->adis_stepsleft <= 0 && bb->adis_timeleft <= 0) {
      bb->flags |= dxBodyDisabled;
      for (int k = 0; k < 4; ++k) {
        bb->lvel[k] = 0;
        bb->avel[k] = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Island bodies before the rows are built

void dxPrepareIslandBodies(dxWorld *world, dxBody *const *body, int nb, dReal *invI) {
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    dMatrix3 tmp;
    dMULTIPLY2_333(tmp, b->invI, b->posr.R);
    dMULTIPLY0_333(invI + 12 * i, b->posr.R, tmp);
    if (b->flags & dxBodyGyroscopic) {
      // Euler's equations in the world frame: I w' = tau - w x (I w), with the angular momentum
      // L = I w = R I_body R^T w formed through the body frame.
      dVector3 wBody, LBody, L;
      dMULTIPLY1_331(wBody, b->posr.R, b->avel);
      dMULTIPLY0_331(LBody, b->mass.I, wBody);
      dMULTIPLY0_331(L, b->posr.R, LBody);
      dVector3 gyro;
      dCalcVectorCross3(gyro, b->avel, L);
      dSubtractVectors3(b->tacc, b->tacc, gyro);
    }
  }
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    if ((b->flags & dxBodyNoGravity) == 0) dAddScaledVector3(b->facc, b->facc, world->gravity, b->mass.mass);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Body integrator

namespace {

// sin(x)/x, with its Taylor form near 0 where the quotient loses all precision.
dReal sinc(dReal x) {
  if (std::fabs((double)x) < 1.0e-4) return REAL(1.0) - x * x * REAL(0.16666667);
  return dSin(x) / x;
}

}  // namespace

void dxStepBody(dxBody *b, dReal h) {
  // Angular speed limit: scale omega back onto the sphere |omega| = max_angular_speed, direction kept.
  if (b->flags & dxBodyMaxAngularSpeed) {
    const dReal maxSpeed = b->max_angular_speed;
    const dReal speed2 = dVector3LengthSquare(b->avel);
    if (speed2 > maxSpeed * maxSpeed) {
      const dReal scale = maxSpeed / dSqrt(speed2);
      dScaleVector3(b->avel, scale);
    }
  }

  for (int k = 0; k < 3; ++k) b->posr.pos[k] += h * b->lvel[k];

  if (b->flags & dxBodyFlagFiniteRotation) {
    // Exact rotation over h about a fixed axis: theta = |w| h / 2 is half the angle turned, and the
    // rotation quaternion is (cos theta, sin theta * w/|w|) = (cos theta, w sinc(theta) h/2).
    const dReal halfStep = h * REAL(0.5);
    dVector3 irv;  // spin not covered by the finite rotation (off-axis part), integrated infinitesimally
    dQuaternion rotation;
    if (b->flags & dxBodyFlagFiniteRotationAxis) {
      const dReal k = dDOT(b->finite_rot_axis, b->avel);
      dVector3 frv;
      for (int i = 0; i < 3; ++i) {
        frv[i] = b->finite_rot_axis[i] * k;
        irv[i] = b->avel[i] - frv[i];
      }
      const dReal theta = k * halfStep;
      const dReal s = sinc(theta) * halfStep;
      rotation[0] = dCos(theta);
      for (int i = 0; i < 3; ++i) rotation[i + 1] = frv[i] * s;
    } else {
      const dReal theta = dVector3Length(b->avel) * halfStep;
      const dReal s = sinc(theta) * halfStep;
      rotation[0] = dCos(theta);
      for (int i = 0; i < 3; ++i) rotation[i + 1] = b->avel[i] * s;
    }
    dQuaternion q;
    dQMultiply0(q, rotation, b->q);
    for (int i = 0; i < 4; ++i) b->q[i] = q[i];

    if (b->flags & dxBodyFlagFiniteRotationAxis) {
      // dq already carries the factor 1/2 of q' = 1/2 (0, w) q: the full step h is applied.
      dReal dq[4];
      dDQfromW(dq, irv, b->q);
      for (int i = 0; i < 4; ++i) b->q[i] += h * dq[i];
    }
  } else {
    // First-order update q += h q', q' = 1/2 (0, w) q, followed by renormalisation.
    dReal dq[4];
    dDQfromW(dq, b->avel, b->q);
    for (int i = 0; i < 4; ++i) b->q[i] += h * dq[i];
  }
  dNormalize4(b->q);
  dRfromQ(b->posr.R, b->q);

  for (dxGeom *g = b->geom; g; g = g->body_next) dGeomMoved(g);
  if (b->moved_callback) b->moved_callback(b);

  // Damping acts after the move: it shapes the velocities the next step starts from.
  if (b->flags & dxBodyLinearDamping) {
    if (dVector3LengthSquare(b->lvel) > b->dampingp.linear_threshold)
      dScaleVector3(b->lvel, REAL(1.0) - b->dampingp.linear_scale);
  }
  if (b->flags & dxBodyAngularDamping) {
    if (dVector3LengthSquare(b->avel) > b->dampingp.angular_threshold)
      dScaleVector3(b->avel, REAL(1.0) - b->dampingp.angular_scale);
  }
}

void dxFinishIslandBodies(dxBody *const *body, int nb, dReal h) {
  for (int i = 0; i < nb; ++i) dxStepBody(body[i], h);
  for (int i = 0; i < nb; ++i) {
    dxBody *b = body[i];
    for (int k = 0; k < 4; ++k) {
      b->facc[k] = 0;
      b->tacc[k] = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Islands

void dxProcessIslands(dxWorld *world, dReal stepsize, dstepper_fn_t stepper) {
  if (world->nb == 0) return;

  // Judge the velocities left by the previous step before anything moves.
  dInternalHandleAutoDisabling(world, stepsize);

  dxArena *arena = dxWorldStepArena(world);
  const dxArena::Mark start = arena->mark();

  const int worldBodies = world->nb;
  const int worldJoints = world->nj;
  const int stackCapacity = worldBodies < worldJoints ? worldBodies : worldJoints;
  dxBody **body = arena->allocArray<dxBody *>(worldBodies);
  dxJoint **joint = arena->allocArray<dxJoint *>(worldJoints > 0 ? worldJoints : 1);
  dxBody **stack = arena->allocArray<dxBody *>(stackCapacity > 0 ? stackCapacity : 1);

  for (dxBody *b = world->firstbody; b; b = static_cast<dxBody *>(b->next)) b->tag = 0;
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
        dxJoint *j = n->joint;
        if (j->tag || !j->isEnabled()) continue;
        j->tag = 1;
        joint[jcount++] = j;
        dxBody *other = n->body;
        if (other && !other->tag) {
          other->tag = 1;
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
      body[i]->tag = 1;
      body[i]->flags &= ~dxBodyDisabled;
    }
    for (int i = 0; i < jcount; ++i) joint[i]->tag = 1;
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

// ---------------------------------------------------------------------------------------------------------

void dWorldImpulseToForce(dWorldID w, dReal stepsize, dReal ix, dReal iy, dReal iz, dVector3 force) {
  dAASSERT(w);
  // A force F held for one step of length h gives the impulse F h.
  const dReal stepsizeRecip = REAL(1.0) / stepsize;
  force[0] = stepsizeRecip * ix;
  force[1] = stepsizeRecip * iy;
  force[2] = stepsizeRecip * iz;
}
