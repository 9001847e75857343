/* Contacts: the surface model of a contact joint (friction, bounce, softness, surface motion, slip) and the
   contact record handed to dJointCreateContact. */
#ifndef KYN_CONTACT_H
#define KYN_CONTACT_H

#include "common.h"
#include "collision.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of dSurfaceParameters.mode. */
enum {
  dContactMu2 = 0x001,      /* the second friction direction uses mu2 instead of mu */
  dContactFDir1 = 0x002,    /* the first friction direction is fdir1, not one chosen from the normal */
  dContactBounce = 0x004,   /* restitution with bounce and bounce_vel */
  dContactSoftERP = 0x008,  /* the normal row uses soft_erp */
  dContactSoftCFM = 0x010,  /* the normal row uses soft_cfm */
  dContactMotion1 = 0x020,  /* surface velocity motion1 along the first friction direction */
  dContactMotion2 = 0x040,  /* surface velocity motion2 along the second friction direction */
  dContactMotionN = 0x080,  /* surface velocity motionN along the normal */
  dContactSlip1 = 0x100,    /* force-dependent slip slip1 in the first friction direction */
  dContactSlip2 = 0x200,    /* force-dependent slip slip2 in the second friction direction */

  dContactApprox0 = 0x0000,   /* friction forces limited to the constants +-mu (N) */
  dContactApprox1_1 = 0x1000, /* first friction force limited to +-mu times the normal force (pyramid) */
  dContactApprox1_2 = 0x2000, /* the same for the second friction direction */
  dContactApprox1 = 0x3000    /* both */
};

/* The surface of a contact. Only the fields selected by mode are read, except mu, which always is. */
typedef struct dSurfaceParameters {
  int mode;         /* dContact* bits */
  dReal mu;         /* Coulomb friction coefficient (or force limit, N, without dContactApprox1_1); 0 = none,
                       dInfinity = never slips; negative counts as 0 */
  dReal mu2;        /* the same for the second friction direction, with dContactMu2 */
  dReal bounce;     /* restitution, 0..1 */
  dReal bounce_vel; /* smallest approach speed that bounces (m/s); negative disables bouncing */
  dReal soft_erp;   /* error reduction of the normal row */
  dReal soft_cfm;   /* constraint force mixing of the normal row (softness) */
  dReal motion1;    /* surface velocity along the first friction direction (m/s) */
  dReal motion2;    /* surface velocity along the second friction direction (m/s) */
  dReal motionN;    /* surface velocity along the normal (m/s) */
  dReal slip1;      /* force-dependent slip of the first friction direction (constraint force mixing) */
  dReal slip2;      /* force-dependent slip of the second friction direction */
} dSurfaceParameters;

/* A contact to turn into a joint. The joint pushes the first body along geom.normal and the second body
   against it. */
typedef struct dContact {
  dSurfaceParameters surface;
  dContactGeom geom;
  dVector3 fdir1; /* first friction direction, world frame, unit and perpendicular to the normal, with
                     dContactFDir1 (used as given) */
} dContact;

/* A contact joint in world w, in group (usually emptied after every step) or on the heap when group is
   null. The whole of *c is copied; attach it with dJointAttach to the bodies of the two geoms. */
KYN_API dJointID dJointCreateContact(dWorldID w, dJointGroupID group, const dContact *c);

#ifdef __cplusplus
}
#endif

#endif
