#ifndef KYN_LCP_H
#define KYN_LCP_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
