#ifndef KYN_MISC_H
#define KYN_MISC_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
