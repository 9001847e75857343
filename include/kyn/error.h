/* Reporting channels: error, debug and message handlers. */
#ifndef KYN_ERROR_H
#define KYN_ERROR_H

#include <stdarg.h>

#include "kynconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  d_ERR_UNKNOWN = 0, /* unknown error */
  d_ERR_IASSERT = 1, /* internal assertion failed */
  d_ERR_UASSERT = 2, /* user argument check failed */
  d_ERR_LCP = 3      /* trouble in the LCP solver */
};

/* A handler receives the error number, the format text and the arguments of the report. */
typedef void dMessageFunction(int errnum, const char *msg, va_list ap);

/* Install a handler; null restores the built-in behaviour. */
KYN_API void dSetErrorHandler(dMessageFunction *fn);
KYN_API void dSetDebugHandler(dMessageFunction *fn);
KYN_API void dSetMessageHandler(dMessageFunction *fn);
KYN_API dMessageFunction *dGetErrorHandler(void);
KYN_API dMessageFunction *dGetDebugHandler(void);
KYN_API dMessageFunction *dGetMessageHandler(void);

/* Reports an error and ends the process with exit status 1. */
KYN_API void dError(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 2, 3)))
#endif
    ;
/* Reports a failed check and aborts the process, even when an installed handler returns. */
KYN_API void dDebug(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 2, 3)))
#endif
    ;
/* Reports a warning and returns. */
KYN_API void dMessage(int num, const char *msg, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
