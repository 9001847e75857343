#ifndef KYN_OBJECTS_H
#define KYN_OBJECTS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
