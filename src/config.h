// Internal configuration shared by every source of the library: the reporting macros.
#ifndef KYN_SRC_CONFIG_H
#define KYN_SRC_CONFIG_H

#include <kyn/common.h>
#include <kyn/error.h>

namespace kyn {

// The base name of a source path without directory or extension ("src/joints/hinge.cpp" -> "hinge"),
// computed at compile time so that an assertion's report carries it at no cost.
struct SourceName {
  char name[64];
};

constexpr SourceName makeSourceName(const char *path) {
  const char *start = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  SourceName out{};
  int n = 0;
  for (const char *p = start; *p && *p != '.' && n < 63; ++p) out.name[n++] = *p;
  out.name[n] = 0;
  return out;
}

}  // namespace kyn

#if defined(__GNUC__)
#define dLIKELY(x) __builtin_expect(!!(x), 1)
#define dUNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define dLIKELY(x) (x)
#define dUNLIKELY(x) (x)
#endif

// Internal assertion: "assertion \"<expr>\" failed in <function>() [<source>]".
#define dIASSERT(expr)                                                                      \
  do {                                                                                      \
    if (dUNLIKELY(!(expr))) {                                                               \
      static constexpr ::kyn::SourceName kynSource_ = ::kyn::makeSourceName(__FILE__);      \
      dDebug(d_ERR_IASSERT, "assertion \"" #expr "\" failed in %s() [%s]", __func__,         \
             kynSource_.name);                                                              \
    }                                                                                       \
  } while (0)

// Argument check of a public function with its own text, which must end in " in %s()".
#define dUASSERT(expr, msg)                                        \
  do {                                                             \
    if (dUNLIKELY(!(expr))) dDebug(d_ERR_UASSERT, msg, __func__);  \
  } while (0)

// The most common argument check: "Bad argument(s) in <function>()".
#define dAASSERT(expr) dUASSERT(expr, "Bad argument(s) in %s()")

// Warning that continues: the text must end in " in %s() File %s Line %d".
#define dUWARN(msg)                                                                     \
  do {                                                                                  \
    static constexpr ::kyn::SourceName kynSource_ = ::kyn::makeSourceName(__FILE__);    \
    dMessage(d_ERR_UASSERT, msg, __func__, kynSource_.name, __LINE__);                  \
  } while (0)

#endif
