#include "config.h"

#include <cstring>

#include "collision_kernel.h"
#include "kyninit.h"

namespace {

// One cell of the dispatch table: the collider and whether it takes the pair in column-then-row order.
struct dColliderEntry {
  dColliderFn *fn;
  int reverse;
};

dColliderEntry colliders[dGeomNumClasses][dGeomNumClasses];
int colliders_initialized = 0;

dGeomClass user_classes[dMaxUserClasses];
int num_user_classes = 0;

}  // namespace

void dInitColliders() {
  dIASSERT(!colliders_initialized);
  colliders_initialized = 1;
  std::memset(colliders, 0, sizeof(colliders));
}

void dFinitColliders() { colliders_initialized = 0; }

void dFinitUserClasses() { num_user_classes = 0; }

// Pose records come straight from the memory hooks; there is no cache to drop.
void dClearPosrCache() {}
