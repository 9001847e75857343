// Reporting: the error, debug and message handlers with their built-in paths to the standard error stream.

#include "core/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <kyn/error.h>

// The installed handlers; null selects the built-in reporting paths.
static dMessageFunction *error_function = nullptr;
static dMessageFunction *debug_function = nullptr;
static dMessageFunction *message_function = nullptr;

// The built-in error and debug paths show a caption and a text. This platform has no message box, so both
// go to standard error on one line. Caption and text are formatted into bounded buffers on the caller's
// stack: a text of 1000 characters or more is cut to 999.
static void printCaptionAndText(const char *captionFormat, int num, const char *msg, va_list ap) {
  char caption[100];
  char text[1000];
  std::snprintf(caption, sizeof caption, captionFormat, num);
  std::vsnprintf(text, sizeof text, msg, ap);
  text[sizeof text - 1] = 0;
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s: %s\n", caption, text);
  std::fflush(stderr);
}

extern "C" {

KYN_API void dSetErrorHandler(dMessageFunction *fn) { error_function = fn; }
KYN_API void dSetDebugHandler(dMessageFunction *fn) { debug_function = fn; }
KYN_API void dSetMessageHandler(dMessageFunction *fn) { message_function = fn; }

KYN_API dMessageFunction *dGetErrorHandler(void) { return error_function; }
KYN_API dMessageFunction *dGetDebugHandler(void) { return debug_function; }
KYN_API dMessageFunction *dGetMessageHandler(void) { return message_function; }

KYN_API void dError(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (error_function)
    error_function(num, msg, ap);
  else
    printCaptionAndText("KYN Error %d", num, msg, ap);
  va_end(ap);
  std::exit(1);
}

KYN_API void dDebug(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (debug_function)
    debug_function(num, msg, ap);
  else
    printCaptionAndText("KYN INTERNAL ERROR %d", num, msg, ap);
  va_end(ap);
  // A failed check never returns to its caller, whatever the handler did; a handler that must survive
  // has to leave by a non-local jump.
  std::abort();
}

KYN_API void dMessage(int num, const char *msg, ...) {
  va_list ap;
  va_start(ap, msg);
  if (message_function) {
    message_function(num, msg, ap);
  } else {
    std::fflush(stderr);
    std::fflush(stdout);
    if (num != 0)
      std::fprintf(stderr, "\n%s %d: ", "KYN Message", num);
    else
      std::fprintf(stderr, "\n%s: ", "KYN Message");
    std::vfprintf(stderr, msg, ap);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  va_end(ap);
}

}  // extern "C"
