// Auto-disable: jointed bodies whose averaged velocities stayed below the thresholds for long enough are put
// to sleep before the islands are walked.

#include "core/report.h"

#include <cmath>
#include <cstring>

#include <kyn/kynmath.h>
#include <kyn/objects.h>

#include "joints/joint.h"
#include "solver/autodisable.h"
#include "world/records.h"

void dInternalHandleAutoDisabling(dxWorld *world, dReal stepsize) {
  for (dxBody *bb = world->firstbody; bb; bb = static_cast<dxBody *>(bb->next)) dxHandleAutoDisabling(bb, stepsize);
}

void dxHandleAutoDisabling(dxBody *bb, dReal stepsize) {
  {
    // Bodies flying free are never put to sleep.
    if (bb->firstjoint == nullptr) return;
    if ((bb->flags & (dxBodyAutoDisable | dxBodyDisabled)) != dxBodyAutoDisable) return;
    if (bb->adis.average_samples == 0) return;

    // The check is reported as the world pass's own, which is the one a host calls through the steps.
    if (dUNLIKELY(bb->average_counter >= bb->adis.average_samples))
      dDebug(d_ERR_UASSERT, "buffer overflow in %s()", "dInternalHandleAutoDisabling");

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

