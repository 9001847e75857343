/* Timing utilities: restartable stopwatches and an event timer that reports how long each phase of a frame
   took, both on a high-resolution monotonic counter. */
#ifndef KYN_TIMER_H
#define KYN_TIMER_H

#include <stdio.h>

#include "kynconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stopwatch: counter ticks accumulated over its runs, and the counter value (low word first) at its last
   start. */
typedef struct dStopwatch {
  double time;
  unsigned long cc[2];
} dStopwatch;

/* time = 0, cc = 0. */
KYN_API void dStopwatchReset(dStopwatch *s);
/* Starts a run: cc = now. */
KYN_API void dStopwatchStart(dStopwatch *s);
/* Ends a run: the ticks since the last start are added to time. */
KYN_API void dStopwatchStop(dStopwatch *s);
/* The accumulated time in seconds. */
KYN_API double dStopwatchTime(dStopwatch *s);

/* Starts a timing run whose first phase is labelled description (the text is not copied). */
KYN_API void dTimerStart(const char *description);
/* Ends the current phase and starts the one labelled description; ignored once 100 events are held. */
KYN_API void dTimerNow(const char *description);
/* Records the run's final event, labelled "TOTAL" (same limit). */
KYN_API void dTimerEnd(void);
/* Prints one line per phase with its time and share of the run, and with average non-zero the averages over
   all reports so far. */
KYN_API void dTimerReport(FILE *fout, int average);
/* Counter ticks per second. */
KYN_API double dTimerTicksPerSecond(void);
/* Length of one counter tick in seconds. */
KYN_API double dTimerResolution(void);

#ifdef __cplusplus
}
#endif

#endif
