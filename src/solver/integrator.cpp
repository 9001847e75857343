// The body side of every island step: world-frame inverse inertia, gyroscopic torque and gravity before the
// rows are built, and the integrator that moves each body once its velocities are final.

#include "core/report.h"

#include <cmath>

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision/geom.h"
#include "solver/integrator.h"
#include "world/records.h"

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

