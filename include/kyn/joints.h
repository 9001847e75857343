#ifndef KYN_JOINTS_H
#define KYN_JOINTS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
