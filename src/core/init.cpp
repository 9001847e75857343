// The library's life cycle: counted initialisation by mode, the global set-up and tear-down of the
// collision layer, and the configuration string with its token test.

#include "core/report.h"

#include <cstring>

#include <kyn/kyninit.h>

#include "collision/dispatch.h"
#include "core/init.h"
#include "trimesh/collider_cache.h"

std::uint32_t g_uiKYNInitCounter = 0;
std::uint32_t g_uiKYNInitModes = 0;

static const char kyn_configuration[] =
    "KYN KYN_EXT_trimesh KYN_EXT_opcode KYN_OPC_new_collider KYN_single_precision";

// The triangle-mesh collision kit's process-wide set-up and tear-down. The kit keeps no global state in
// this build, so there is nothing to do and set-up always succeeds. The mesh colliders' scratch
// (trimesh/collider_cache.h) exists from load time; the last close releases its memory.
static bool InitOpcode() { return true; }
static bool CloseOpcode() { return true; }

static std::uint32_t modeBit(unsigned mode) { return std::uint32_t(1) << mode; }

// Runs once, when the last mode bit has been cleared.
static void finaliseLibrary() {
  dClearPosrCache();
  dFinitUserClasses();
  dFinitColliders();
  opcode_collider_cleanup();
  CloseOpcode();
}

extern "C" {

KYN_API int dInitKYN2(unsigned int uiInitFlags) {
  const unsigned mode = (uiInitFlags & dInitFlagManualThreadCleanup) ? OIM_MANUALTLSCLEANUP : OIM_AUTOTLSCLEANUP;
  if (!(g_uiKYNInitModes & modeBit(mode))) {
    if (g_uiKYNInitModes == 0) {
      if (!InitOpcode()) return 0;
      dInitColliders();
    }
    g_uiKYNInitModes |= modeBit(mode);
  }
  ++g_uiKYNInitCounter;
  return 1;
}

KYN_API int dAllocateKYNDataForThread(unsigned int uiAllocateFlags) {
  (void)uiAllocateFlags;
  dIASSERT(g_uiKYNInitCounter != 0);
  return 1;
}

KYN_API void dInitKYN(void) {
  const int bInitResult = dInitKYN2(0);
  dIASSERT(bInitResult);
  const int ibAllocResult = dAllocateKYNDataForThread(dAllocateMaskAll);
  dIASSERT(ibAllocResult);
}

KYN_API void dCleanupKYNAllDataForThread(void) { dIASSERT(g_uiKYNInitCounter != 0); }

KYN_API void dCloseKYN(void) {
  dIASSERT(g_uiKYNInitCounter != 0);
  if (--g_uiKYNInitCounter != 0) return;
  for (unsigned mode = OIM__MIN; mode != OIM__MAX; ++mode) {
    if (g_uiKYNInitModes & modeBit(mode)) {
      g_uiKYNInitModes &= ~modeBit(mode);
      if (g_uiKYNInitModes == 0) finaliseLibrary();
    }
  }
}

KYN_API const char *dGetConfiguration(void) { return kyn_configuration; }

// A token counts when it starts the string or follows a blank, and ends the string or precedes one. An
// empty text, or one with a blank in it, is reported present.
KYN_API int dCheckConfiguration(const char *extension) {
  if (!extension || *extension == 0 || std::strchr(extension, ' ')) return 1;
  const std::size_t length = std::strlen(extension);
  const char *start = kyn_configuration;
  for (;;) {
    const char *found = std::strstr(start, extension);
    if (!found) return 0;
    const bool startsToken = found == start || found[-1] == ' ';
    const char after = found[length];
    if (startsToken && (after == ' ' || after == 0)) return 1;
    start = found + length;
  }
}

}  // extern "C"
