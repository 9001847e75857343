// Shared constraint-row helpers of the joint types: point rows, angular rows, the ball-and-socket rows, the
// orientation-locking rows, the axis-alignment and cross-axis rows, and the rows of a slide.
#ifndef KYN_SRC_JOINTS_ROWS_H
#define KYN_SRC_JOINTS_ROWS_H

#include "joints/joint.h"

// Row `row`: two material points move alike along the world unit direction u, the point of body 1 at arm a1
// from its centre and the point of body 2 at arm a2 from its centre (world frame; a2 null without body 2).
// The point of body k moves with v_k + w_k x a_k and u.(w x a) = (a x u).w, so
//   J1l = u, J1a = a1 x u, J2l = -u, J2a = -(a2 x u).
// Inline: contacts write three of these per joint, and a caller's locals stay in registers across the stores.
inline void setPointRow(dxJoint::Info2 *info, int row, const dReal *u, const dReal *a1, const dReal *a2) {
  const dReal u0 = u[0], u1 = u[1], u2 = u[2];
  const int at = row * info->rowskip;
  dReal *J1l = info->J1l + at;
  dReal *J1a = info->J1a + at;
  // a1 x u
  const dReal r0 = a1[1] * u2 - a1[2] * u1;
  const dReal r1 = a1[2] * u0 - a1[0] * u2;
  const dReal r2 = a1[0] * u1 - a1[1] * u0;
  if (a2) {
    // -(a2 x u)
    const dReal s0 = a2[1] * u2 - a2[2] * u1;
    const dReal s1 = a2[2] * u0 - a2[0] * u2;
    const dReal s2 = a2[0] * u1 - a2[1] * u0;
    dReal *J2l = info->J2l + at;
    dReal *J2a = info->J2a + at;
    J2l[0] = -u0;
    J2l[1] = -u1;
    J2l[2] = -u2;
    J2a[0] = -s0;
    J2a[1] = -s1;
    J2a[2] = -s2;
  }
  J1l[0] = u0;
  J1l[1] = u1;
  J1l[2] = u2;
  J1a[0] = r0;
  J1a[1] = r1;
  J1a[2] = r2;
}

// Row `row`: no relative rotation about the world unit direction u: J1a = u, J2a = -u (with body 2).
void setAngularRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dReal *u);

// Rows 0..2, one per world axis: a point at arm a1 from body 1's centre and a point at arm a2 from body 2's
// move alike. J1l = I, J1a = -[a1]x (row i of J1a.w1 is (w1 x a1)_i); with body 2, J2l = -I and J2a = [a2]x.
// A null arm is the body's centre: its angular block is left untouched.
void setBallRows(dxJoint::Info2 *info, const dReal *a1, bool body2, const dReal *a2);

// Rows 0..2: the two anchor points coincide (erp from info).
void setBall(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2);
// Rows 0..2 along axis and its two normals; row 0 corrects with erp1, rows 1 and 2 with info->erp.
void setBall2(dxJoint *joint, dxJoint::Info2 *info, const dVector3 anchor1, const dVector3 anchor2,
              const dVector3 axis, dReal erp1);
// Row `row` along the world unit direction u: no relative motion of the centres along u, with the force pair
// acting at the midpoint of the two centres so that it puts no couple on the pair. Without body 2 only J1l.
void setLinearRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 u);
// Rows start_row..start_row+2: the relative orientation stays qrel.
void setFixedOrientation(dxJoint *joint, dxJoint::Info2 *info, const dQuaternion qrel, int start_row);

// Rows row, row + 1: the axis ax2 of side 2 stays in line with the axis ax1 of body 1 (both world unit
// vectors); p and q are unit normals of ax1 and of each other. Relative rotation about p and q is forbidden,
// and for a small misalignment the rotation that brings ax1 onto ax2 is b = ax1 x ax2, whose p and q parts
// are corrected at the stepper's ERP.
void setAxisAlignmentRows(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1,
                          const dVector3 ax2, const dVector3 p, const dVector3 q);

// Unit normal of the world unit axes ax1 and ax2 (any unit normal of ax1 when they are parallel); returns
// |ax1 x ax2|, the sine of the angle between them.
dReal crossAxis(dVector3 normal, const dVector3 ax1, const dVector3 ax2);

// Row `row`: the angle between the world unit axes ax1 (body 1) and ax2 (side 2) stays the angle whose
// cosine and sine are c0 and s0. The row forbids relative rotation about the axes' common normal n; a small
// error is corrected by sin(theta0 - theta) = s c0 - c s0 (s, c of the current angle) at the stepper's ERP.
// Perpendicular axes have c0 = 0, s0 = 1 and the correction -c = -ax1.ax2.
void setCrossAxisRow(const dxJoint *joint, dxJoint::Info2 *info, int row, const dVector3 ax1,
                     const dVector3 ax2, dReal c0, dReal s0);

// Arms of a slide's rows: wanchor2 is side 2's anchor point from body 2's centre (world axes; zero without
// body 2), dist the same point from body 1's centre.
void getSlideArms(const dxJoint *joint, const dVector3 anchor2, dVector3 wanchor2, dVector3 dist);

// Unit normals n1, n2 of the slide axis axP (world, unit) for a slide combined with a rotation about rotAxis:
// n2 is normal to both axes and n1 = axP x n2, so that n1 = rotAxis when the axes are perpendicular. Also
// r = n2 x rotAxis, the part of axP normal to rotAxis made unit (axP itself for perpendicular axes), so that
// r and n2 are unit normals of rotAxis. For parallel axes n2 is any normal of them.
void getSlideNormals(const dVector3 axP, const dVector3 rotAxis, dVector3 n1, dVector3 n2, dVector3 r);

// Rows row, row + 1 of a slide: the point of body 1 that coincides with side 2's anchor point (arm dist from
// body 1's centre) and side 2's anchor point (arm wanchor2 from body 2's centre, null without body 2) move
// alike along the world unit directions u1 and u2, the two normals of the slide. err is side 2's anchor point
// minus side 1's (world frame); its u1 and u2 parts are corrected at the stepper's ERP.
void setSlideRows(dxJoint::Info2 *info, int row, const dVector3 u1, const dVector3 u2, const dVector3 dist,
                  const dReal *wanchor2, const dVector3 err);

#endif
