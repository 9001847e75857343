/* Library life cycle and configuration. Initialisation is counted: every successful dInitKYN2 must be
   matched by one dCloseKYN, and only the call that brings the count to zero tears the collision layer
   down. Worlds and bodies work without initialisation; collision does not. */
#ifndef KYN_KYNINIT_H
#define KYN_KYNINIT_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

enum dInitKYNFlags {
  dInitFlagManualThreadCleanup = 0x00000001 /* the host cleans thread data with dCleanupKYNAllDataForThread */
};

enum dAllocateKYNDataFlags {
  dAllocateFlagBasicData = 0,
  dAllocateFlagCollisionData = 0x00000001,
  dAllocateMaskAll = ~0
};

/* dInitKYN2 (0) followed by dAllocateKYNDataForThread (dAllocateMaskAll). */
KYN_API void dInitKYN(void);
/* 1 on success, 0 on failure. Only bit 0 of uiInitFlags (dInitFlagManualThreadCleanup) is read. */
KYN_API int dInitKYN2(unsigned int uiInitFlags);
/* Undo one successful initialisation. */
KYN_API void dCloseKYN(void);
/* The library keeps no per-thread data: both check that it is initialised; the first returns 1. */
KYN_API int dAllocateKYNDataForThread(unsigned int uiAllocateFlags);
KYN_API void dCleanupKYNAllDataForThread(void);

/* The build's configuration: blank-separated tokens. */
KYN_API const char *dGetConfiguration(void);
/* 1 if extension is one of the configuration's tokens (and, by convention, for an empty text or one
   containing a blank); else 0. */
KYN_API int dCheckConfiguration(const char *extension);

#ifdef __cplusplus
}
#endif

#endif
