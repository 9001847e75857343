#ifndef KYN_COLLISION_H
#define KYN_COLLISION_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
