/* Mass properties of a rigid body: total mass, centre of mass and inertia tensor, filled from simple shapes,
   rescaled, moved, rotated and combined. Every operation that changes a record ends with dMassCheck, which
   reports an inconsistent result through the message handler and never changes the record. */
#ifndef KYN_MASS_H
#define KYN_MASS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dMass;
typedef struct dMass dMass;

/* 1 if m is physically consistent: mass > 0, I positive definite, and the inertia about the centre of mass,
   I + mass * [c]^2, positive definite; 0 otherwise (the first failure is reported). */
KYN_API int dMassCheck(const dMass *m);

/* mass, c and I all zero. */
KYN_API void dMassSetZero(dMass *m);
/* Mass (kg), centre of mass (m, body frame) and the six independent inertia elements (kg m^2) about the
   body origin: the diagonal I11, I22, I33 and the products I12, I13, I23. */
KYN_API void dMassSetParameters(dMass *m, dReal themass, dReal cgx, dReal cgy, dReal cgz, dReal I11,
                                dReal I22, dReal I33, dReal I12, dReal I13, dReal I23);

/* Solid shapes centred on the body origin, by density (kg/m^3) or by total mass (kg). direction selects the
   long axis of capsules and cylinders: 1 = x, 2 = y, 3 = z. length is the straight part (without caps),
   box lengths are full side lengths. */
KYN_API void dMassSetSphere(dMass *m, dReal density, dReal radius);
KYN_API void dMassSetSphereTotal(dMass *m, dReal total_mass, dReal radius);
KYN_API void dMassSetCapsule(dMass *m, dReal density, int direction, dReal radius, dReal length);
KYN_API void dMassSetCapsuleTotal(dMass *m, dReal total_mass, int direction, dReal radius, dReal length);
/* Older names of the two capsule operations. */
KYN_API void dMassSetCappedCylinder(dMass *m, dReal density, int direction, dReal radius, dReal length);
KYN_API void dMassSetCappedCylinderTotal(dMass *m, dReal total_mass, int direction, dReal radius,
                                         dReal length);
KYN_API void dMassSetCylinder(dMass *m, dReal density, int direction, dReal radius, dReal length);
KYN_API void dMassSetCylinderTotal(dMass *m, dReal total_mass, int direction, dReal radius, dReal length);
KYN_API void dMassSetBox(dMass *m, dReal density, dReal lx, dReal ly, dReal lz);
KYN_API void dMassSetBoxTotal(dMass *m, dReal total_mass, dReal lx, dReal ly, dReal lz);

/* Rescales the distribution to a new total mass (kg); c is unchanged. newmass must be > 0. */
KYN_API void dMassAdjust(dMass *m, dReal newmass);
/* Moves the distribution by (x, y, z) relative to the point of reference (parallel-axis theorem). */
KYN_API void dMassTranslate(dMass *m, dReal x, dReal y, dReal z);
/* Rotates the distribution by R about the point of reference: I := R I R^T, c := R c. */
KYN_API void dMassRotate(dMass *m, const dMatrix3 R);
/* a := a + b. Both must refer to the same point of reference; the result is not checked. When the two
   masses sum to 0, a's centre is left as it was. */
KYN_API void dMassAdd(dMass *a, const dMass *b);

/* A closed triangle mesh (trimesh geom g, triangles counter-clockwise seen from outside) where the geom
   stands: mass and inertia of the enclosed solid about the world origin, c at its centroid, in world axes. */
KYN_API void dMassSetTrimesh(dMass *m, dReal density, dGeomID g);
KYN_API void dMassSetTrimeshTotal(dMass *m, dReal total_mass, dGeomID g);

struct dMass {
  dReal mass;  /* total mass (kg) */
  dVector3 c;  /* centre of mass relative to the body origin, body axes (m) */
  dMatrix3 I;  /* inertia tensor about the body origin, body axes (kg m^2) */

#ifdef __cplusplus
  dMass() { dMassSetZero(this); }
  void setZero() { dMassSetZero(this); }
  void setParameters(dReal themass, dReal cgx, dReal cgy, dReal cgz, dReal I11, dReal I22, dReal I33,
                     dReal I12, dReal I13, dReal I23) {
    dMassSetParameters(this, themass, cgx, cgy, cgz, I11, I22, I33, I12, I13, I23);
  }
  void setSphere(dReal density, dReal radius) { dMassSetSphere(this, density, radius); }
  void setSphereTotal(dReal total, dReal radius) { dMassSetSphereTotal(this, total, radius); }
  void setCapsule(dReal density, int direction, dReal radius, dReal length) {
    dMassSetCapsule(this, density, direction, radius, length);
  }
  void setCapsuleTotal(dReal total, int direction, dReal radius, dReal length) {
    dMassSetCapsuleTotal(this, total, direction, radius, length);
  }
  void setCylinder(dReal density, int direction, dReal radius, dReal length) {
    dMassSetCylinder(this, density, direction, radius, length);
  }
  void setCylinderTotal(dReal total, int direction, dReal radius, dReal length) {
    dMassSetCylinderTotal(this, total, direction, radius, length);
  }
  void setBox(dReal density, dReal lx, dReal ly, dReal lz) { dMassSetBox(this, density, lx, ly, lz); }
  void setBoxTotal(dReal total, dReal lx, dReal ly, dReal lz) { dMassSetBoxTotal(this, total, lx, ly, lz); }
  void setTrimesh(dReal density, dGeomID g) { dMassSetTrimesh(this, density, g); }
  void setTrimeshTotal(dReal total, dGeomID g) { dMassSetTrimeshTotal(this, total, g); }
  void adjust(dReal newmass) { dMassAdjust(this, newmass); }
  void translate(dReal x, dReal y, dReal z) { dMassTranslate(this, x, y, z); }
  void rotate(const dMatrix3 R) { dMassRotate(this, R); }
  void add(const dMass *b) { dMassAdd(this, b); }
#endif
};

#ifdef __cplusplus
}
#endif

#endif
