// Contact joint: one non-penetration row along the contact normal and up to two friction rows in the
// tangent plane, shaped by the contact's surface parameters and the world's contact parameters.
#ifndef KYN_SRC_JOINTS_CONTACT_H
#define KYN_SRC_JOINTS_CONTACT_H

#include <kyn/contact.h>

#include "joints/joint.h"

struct dxJointContact : public dxJoint {
  int the_m;         // rows decided by the last getInfo1: 1, 2 or 3
  dContact contact;  // the host's contact, copied at creation

  dxJointContact(dxWorld *w, const dContact &c);
  void getInfo1(Info1 *info) override;
  void getInfo2(Info2 *info) override;
  bool writeWholeRows(Info2 *info, dReal presetCfm) override;
  dJointType type() const override;
  size_t size() const override;

 private:
  // Whole: every value of the rows written (writeWholeRows); Packed: rows of 12 contiguous values.
  template <bool Whole, bool Packed>
  void fillRows(Info2 *info, dReal presetCfm);
};

#endif
