// The limit/motor record of one open degree of freedom: parameters, the stop test and its row.
#include "core/report.h"

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/limot.h"
#include "joints/rows.h"

void dxJointLimitMotor::init(dxWorld *world) {
  vel = 0;
  fmax = 0;
  lostop = -dInfinity;
  histop = dInfinity;
  fudge_factor = 1;
  normal_cfm = world->global_cfm;
  stop_erp = world->global_erp;
  stop_cfm = world->global_cfm;
  bounce = 0;
  limit = 0;
  limit_err = 0;
}

void dxJointLimitMotor::set(int num, dReal value) {
  switch (num) {
    case dParamLoStop: lostop = value; break;
    case dParamHiStop: histop = value; break;
    case dParamVel: vel = value; break;
    case dParamFMax:
      if (value >= 0) fmax = value;  // also rejects NaN
      break;
    case dParamFudgeFactor:
      if (value >= 0 && value <= 1) fudge_factor = value;
      break;
    case dParamBounce: bounce = value; break;
    case dParamCFM: normal_cfm = value; break;
    case dParamStopERP: stop_erp = value; break;
    case dParamStopCFM: stop_cfm = value; break;
    default: break;
  }
}

dReal dxJointLimitMotor::get(int num) const {
  switch (num) {
    case dParamLoStop: return lostop;
    case dParamHiStop: return histop;
    case dParamVel: return vel;
    case dParamFMax: return fmax;
    case dParamFudgeFactor: return fudge_factor;
    case dParamBounce: return bounce;
    case dParamCFM: return normal_cfm;
    case dParamStopERP: return stop_erp;
    case dParamStopCFM: return stop_cfm;
    default: return 0;
  }
}

bool dxJointLimitMotor::testRotationalLimit(dReal angle) {
  if (angle <= lostop) {
    limit = 1;
    limit_err = angle - lostop;
    return true;
  }
  if (angle >= histop) {
    limit = 2;
    limit_err = angle - histop;
    return true;
  }
  limit = 0;
  return false;
}

int dxJointLimitMotor::addLimot(dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1, int rotational) {
  bool powered = fmax > 0;
  if (!powered && limit == 0) return 0;

  const int r = row * info->rowskip;
  dxBody *b1 = joint->node[0].body;
  dxBody *b2 = joint->node[1].body;

  // Torque arm of the row's force about each centre; zero for a rotational row or without body 2.
  dVector3 ltd = {0, 0, 0, 0};
  if (rotational) {
    for (int i = 0; i < 3; i++) info->J1a[r + i] = ax1[i];
    if (b2)
      for (int i = 0; i < 3; i++) info->J2a[r + i] = -ax1[i];
  } else {
    setLinearRow(joint, info, row, ax1);
    if (b2)
      for (int i = 0; i < 3; i++) ltd[i] = info->J1a[r + i];
  }

  // With both stops equal the axis is locked; a motor has nothing left to drive.
  if (limit && lostop == histop) powered = false;

  if (powered) {
    info->cfm[row] = normal_cfm;
    if (!limit) {
      info->c[row] = vel;
      info->lo[row] = -fmax;
      info->hi[row] = fmax;
      return 1;
    }
    // One row cannot both drive and stop: at a stop the motor acts as an external force instead, weakened
    // by the fudge factor when it drives away from the stop.
    dReal fm = fmax;
    if (vel > 0 || (vel == 0 && limit == 2)) fm = -fm;
    if ((limit == 1 && vel > 0) || (limit == 2 && vel < 0)) fm *= fudge_factor;
    if (rotational) {
      dBodyAddTorque(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2) dBodyAddTorque(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
    } else {
      dBodyAddForce(b1, -fm * ax1[0], -fm * ax1[1], -fm * ax1[2]);
      if (b2) {
        dBodyAddForce(b2, fm * ax1[0], fm * ax1[1], fm * ax1[2]);
        dBodyAddTorque(b1, -fm * ltd[0], -fm * ltd[1], -fm * ltd[2]);
        dBodyAddTorque(b2, -fm * ltd[0], -fm * ltd[1], -fm * ltd[2]);
      }
    }
  }

  if (limit) {
    const dReal k = info->fps * stop_erp;
    info->c[row] = -k * limit_err;
    info->cfm[row] = stop_cfm;
    if (lostop == histop) {
      info->lo[row] = -dInfinity;
      info->hi[row] = dInfinity;
    } else {
      // The stop can only push the coordinate back inside.
      if (limit == 1) {
        info->lo[row] = 0;
        info->hi[row] = dInfinity;
      } else {
        info->lo[row] = -dInfinity;
        info->hi[row] = 0;
      }
      if (bounce > 0) {
        // Velocity of the coordinate along the row; restitution asks for -bounce times it, unless the
        // positional correction already asks for more.
        dReal v;
        if (rotational) {
          v = dDOT(ax1, b1->avel);
          if (b2) v -= dDOT(ax1, b2->avel);
        } else {
          v = dDOT(ax1, b1->lvel);
          if (b2) v -= dDOT(ax1, b2->lvel);
        }
        if (limit == 1) {
          if (v < 0) {
            const dReal newc = -bounce * v;
            if (newc > info->c[row]) info->c[row] = newc;
          }
        } else {
          if (v > 0) {
            const dReal newc = -bounce * v;
            if (newc < info->c[row]) info->c[row] = newc;
          }
        }
      }
    }
  }
  return 1;
}
