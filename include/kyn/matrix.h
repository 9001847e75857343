#ifndef KYN_MATRIX_H
#define KYN_MATRIX_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
