// The body side of every island step: world-frame inverse inertia, gyroscopic torque and gravity before the
// rows are built, and the integrator that moves each body once its velocities are final.

#include "core/report.h"

#include <cmath>

#include <kyn/collision.h>
#include <kyn/kynmath.h>
#include <kyn/objects.h>
#include <kyn/rotation.h>

#include "collision/geom.h"
#include "core/prefetch.h"
#include "solver/integrator.h"
#include "world/records.h"

// ---------------------------------------------------------------------------------------------------------
// Island bodies before the rows are built

namespace {

// The change of angular velocity, in the body frame, that the gyroscopic term makes over a step of h.
//
// Euler's equations of a torque-free body in its own frame, I w' = -w x (I w), are stepped by the implicit
// midpoint rule: with m = (w + v) / 2 the velocity v after the step solves
//   g(v) = I (v - w) + h m x (I m) = 0.
// The rule keeps every quadratic invariant of the motion, here both the energy m . I m / 2 and the length of
// the momentum |I m|: dotting g with m and with I m gives (v - w) . I (v + w) = 0 and |I v| = |I w|. So a fast
// asymmetric body neither gains energy (as it does under the torque -w x I w taken at the start of the step)
// nor loses it and drifts onto its major axis (as under an implicit Euler step). g is solved by Newton's
// method from v = w, with the Jacobian
//   dg/dv = I + (h / 2) (skew(m) I - skew(I m)),
// which is I plus a small term for any sensible step; a few iterations reach rounding.
void implicitGyroscopicChange(const dReal I[12], const dReal w[3], dReal h, double dw[3]) {
  // Spinning about a principal axis (or not at all), w x I w vanishes and w is already the solution.
  const double Iw0 = I[0] * double(w[0]) + I[1] * double(w[1]) + I[2] * double(w[2]);
  const double Iw1 = I[4] * double(w[0]) + I[5] * double(w[1]) + I[6] * double(w[2]);
  const double Iw2 = I[8] * double(w[0]) + I[9] * double(w[1]) + I[10] * double(w[2]);
  if (w[1] * Iw2 - w[2] * Iw1 == 0 && w[2] * Iw0 - w[0] * Iw2 == 0 && w[0] * Iw1 - w[1] * Iw0 == 0) {
    dw[0] = dw[1] = dw[2] = 0;
    return;
  }
  double v[3] = {w[0], w[1], w[2]};
  bool converged = false;
  for (int iteration = 0; iteration < 6; ++iteration) {
    double m[3], Im[3], Idv[3], g[3];
    for (int i = 0; i < 3; ++i) m[i] = 0.5 * (v[i] + w[i]);
    for (int i = 0; i < 3; ++i) {
      Im[i] = I[4 * i] * m[0] + I[4 * i + 1] * m[1] + I[4 * i + 2] * m[2];
      Idv[i] = I[4 * i] * (v[0] - w[0]) + I[4 * i + 1] * (v[1] - w[1]) + I[4 * i + 2] * (v[2] - w[2]);
    }
    g[0] = Idv[0] + h * (m[1] * Im[2] - m[2] * Im[1]);
    g[1] = Idv[1] + h * (m[2] * Im[0] - m[0] * Im[2]);
    g[2] = Idv[2] + h * (m[0] * Im[1] - m[1] * Im[0]);
    // skew(a) b = a x b, row-major.
    const double skewM[9] = {0, -m[2], m[1], m[2], 0, -m[0], -m[1], m[0], 0};
    const double skewIm[9] = {0, -Im[2], Im[1], Im[2], 0, -Im[0], -Im[1], Im[0], 0};
    double J[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double mI = 0;
        for (int k = 0; k < 3; ++k) mI += skewM[3 * r + k] * I[4 * k + c];
        J[3 * r + c] = I[4 * r + c] + 0.5 * h * (mI - skewIm[3 * r + c]);
      }
    // J^-1 g by the adjugate.
    const double c00 = J[4] * J[8] - J[5] * J[7], c01 = J[5] * J[6] - J[3] * J[8], c02 = J[3] * J[7] - J[4] * J[6];
    const double det = J[0] * c00 + J[1] * c01 + J[2] * c02;
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) break;
    const double inv[9] = {c00, J[2] * J[7] - J[1] * J[8], J[1] * J[5] - J[2] * J[4],
                           c01, J[0] * J[8] - J[2] * J[6], J[2] * J[3] - J[0] * J[5],
                           c02, J[1] * J[6] - J[0] * J[7], J[0] * J[4] - J[1] * J[3]};
    double largest = 0, size = 0;
    for (int r = 0; r < 3; ++r) {
      const double delta = (inv[3 * r] * g[0] + inv[3 * r + 1] * g[1] + inv[3 * r + 2] * g[2]) / det;
      v[r] -= delta;
      largest = std::fmax(largest, std::fabs(delta));
      size = std::fmax(size, std::fabs(v[r]));
    }
    if (largest <= 1e-9 * size) {
      converged = true;
      break;
    }
  }
  // Newton's method converges in a few steps for any body whose spin turns it by much less than a radian
  // per step. For a spin far beyond that, with an extreme inertia ratio (a needle tumbling about its long
  // axis), it may not: the term is then left out for the step, which keeps energy and momentum as they are.
  if (converged) {
    double Iw[3], Iv[3];
    for (int i = 0; i < 3; ++i) {
      Iw[i] = I[4 * i] * double(w[0]) + I[4 * i + 1] * double(w[1]) + I[4 * i + 2] * double(w[2]);
      Iv[i] = I[4 * i] * v[0] + I[4 * i + 1] * v[1] + I[4 * i + 2] * v[2];
    }
    const double energyBefore = double(w[0]) * Iw[0] + double(w[1]) * Iw[1] + double(w[2]) * Iw[2];
    const double energyAfter = v[0] * Iv[0] + v[1] * Iv[1] + v[2] * Iv[2];
    converged = std::isfinite(energyAfter) && energyAfter <= energyBefore * (1 + 1e-6) + 1e-30;
  }
  for (int i = 0; i < 3; ++i) dw[i] = converged ? v[i] - w[i] : 0;
}

}  // namespace

void dxPrepareIslandBodies(dxWorld *world, dxBody *const *body, int nb, dReal *invI, dReal h, dReal *invMass) {
  // Each body's work reads and writes that body alone: one pass does all of it, body after body.
  for (int i = 0; i < nb; ++i) {
    if (i + dxPrefetchDistance < nb) {
      const dxBody *ahead = body[i + dxPrefetchDistance];
      dxPrefetchSpan(&ahead->tag, &ahead->tacc[3]);
    }
    dxBody *b = body[i];
    if (invMass) {
      b->tag = i;
      invMass[i] = b->invMass;
    }
    dMatrix3 tmp;
    dMULTIPLY2_333(tmp, b->invI, b->posr.R);
    dMULTIPLY0_333(invI + 12 * i, b->posr.R, tmp);
    if (b->flags & dxBodyGyroscopic) {
      // The implicit change dw of the body-frame angular velocity enters as the torque that makes the same
      // change over the step: tau = I_world R dw / h = R I_body dw / h.
      dVector3 wBody;
      dMULTIPLY1_331(wBody, b->posr.R, b->avel);
      double dw[3];
      implicitGyroscopicChange(b->mass.I, wBody, h, dw);
      dVector3 IdwBody, tau;
      for (int k = 0; k < 3; ++k)
        IdwBody[k] = dReal((b->mass.I[4 * k] * dw[0] + b->mass.I[4 * k + 1] * dw[1] + b->mass.I[4 * k + 2] * dw[2]) / h);
      IdwBody[3] = 0;
      dMULTIPLY0_331(tau, b->posr.R, IdwBody);
      dAddVectors3(b->tacc, b->tacc, tau);
    }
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

void clearAccumulators(dxBody *b) {
  for (int k = 0; k < 4; ++k) {
    b->facc[k] = 0;
    b->tacc[k] = 0;
  }
}

}  // namespace

void dxStepBody(dxBody *b, dReal h) {
  // Velocities that are no longer numbers (a blown-up solve, an extreme mass distribution) would make the
  // pose NaN and abort the orientation's normalisation far from the cause: the body is stopped instead and
  // the host is told.
  const bool finiteVelocity = std::isfinite(b->lvel[0]) && std::isfinite(b->lvel[1]) && std::isfinite(b->lvel[2]) &&
                              std::isfinite(b->avel[0]) && std::isfinite(b->avel[1]) && std::isfinite(b->avel[2]);
  if (dUNLIKELY(!finiteVelocity)) {
    dUWARN("body velocity is not finite (the constraint solve or the forces blew up): the body is stopped "
           "in %s() File %s Line %d");
    for (int k = 0; k < 3; ++k) b->lvel[k] = b->avel[k] = 0;
  }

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

  const dReal qBefore[4] = {b->q[0], b->q[1], b->q[2], b->q[3]};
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
  if (dUNLIKELY(!dSafeNormalize4(b->q))) {
    const dReal before2 = qBefore[0] * qBefore[0] + qBefore[1] * qBefore[1] + qBefore[2] * qBefore[2] +
                          qBefore[3] * qBefore[3];
    if (before2 > 0 && before2 < dInfinity) {
      // A spin so fast that the update overflowed: the orientation is kept as it was and the spin stopped.
      dUWARN("body orientation could not be updated (its angular velocity is too large for the step): the "
             "spin is stopped in %s() File %s Line %d");
      for (int i = 0; i < 4; ++i) b->q[i] = qBefore[i];
      for (int k = 0; k < 3; ++k) b->avel[k] = 0;
    } else {
      // The body's own orientation was no rotation: an internal inconsistency, reported as such.
      for (int i = 0; i < 4; ++i) b->q[i] = qBefore[i];
      dNormalize4(b->q);
    }
  }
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
  // A moved callback may look at any body of the world, whose accumulators must then still hold the step's
  // forces; without callbacks nothing can, and each body's accumulators are cleared as soon as it has moved.
  const bool clearWhenMoved = nb > 0 && body[0]->world->movedCallbacks == 0;
  for (int i = 0; i < nb; ++i) {
    if (i + dxPrefetchDistance < nb) {
      const dxBody *ahead = body[i + dxPrefetchDistance];
      dxPrefetchSpan(&ahead->firstjoint, &ahead->max_angular_speed);
      // The geom the step marks moved, fetched once its body's line is in.
      const dxBody *near = body[i + dxPrefetchDistance / 2];
      if (near->geom) dxPrefetchSpan(near->geom, near->geom);
    }
    dxStepBody(body[i], h);
    if (clearWhenMoved) clearAccumulators(body[i]);
  }
  if (!clearWhenMoved)
    for (int i = 0; i < nb; ++i) clearAccumulators(body[i]);
}

