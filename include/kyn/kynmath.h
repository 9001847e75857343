#ifndef KYN_KYNMATH_H
#define KYN_KYNMATH_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
