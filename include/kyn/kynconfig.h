/* Build configuration of the KYN interface: precision and symbol export. */
#ifndef KYN_KYNCONFIG_H
#define KYN_KYNCONFIG_H

#define KYN_SINGLE_PRECISION 1

/* KYN_API marks the functions the shared library exports; everything else stays hidden. */
#if defined(_WIN32)
#  if defined(KYN_BUILDING_LIBRARY)
#    define KYN_API __declspec(dllexport)
#  else
#    define KYN_API
#  endif
#elif defined(__GNUC__)
#  define KYN_API __attribute__((visibility("default")))
#else
#  define KYN_API
#endif

#endif
