// The simple space record: every pair of its geoms is a candidate.
#ifndef KYN_SRC_COLLISION_SPACES_SIMPLE_SPACE_H
#define KYN_SRC_COLLISION_SPACES_SIMPLE_SPACE_H

#include "collision/spaces/space.h"

// The all-pairs space.
struct dxSimpleSpace : public dxSpace {
  explicit dxSimpleSpace(dSpaceID space);

  void cleanGeoms() override;
  void collide(void *data, dNearCallback *callback) override;
  void collide2(void *data, dxGeom *geom, dNearCallback *callback) override;
};

#endif
