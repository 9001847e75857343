#ifndef KYN_KYNINIT_H
#define KYN_KYNINIT_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
