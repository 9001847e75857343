// Library-wide life-cycle state and the hooks of the collision layer that initialisation and shutdown call.
#ifndef KYN_SRC_CORE_INIT_H
#define KYN_SRC_CORE_INIT_H

#include <cstdint>

enum EKYNINITMODE {
  OIM__MIN = 0,
  OIM_AUTOTLSCLEANUP = OIM__MIN,
  OIM_MANUALTLSCLEANUP,
  OIM__MAX
};

// Successful dInitKYN2 calls not yet matched by dCloseKYN.
extern std::uint32_t g_uiKYNInitCounter;
// Bit m set: mode m (an EKYNINITMODE) has been initialised.
extern std::uint32_t g_uiKYNInitModes;

#endif
