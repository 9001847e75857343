#ifndef KYN_ROTATION_H
#define KYN_ROTATION_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
