// Demo scene: a car on hinge-2 wheels driven over bumpy ground.
#include "demo.h"

#include "optional.h"

namespace demo {

void buildCar(Scene &s) {
  using namespace demo_optional;
  if constexpr (!have::hinge2) {
    (void)s;  // listed only when the library has hinge-2 joints
  }
}

}  // namespace demo
