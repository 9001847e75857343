#ifndef KYN_CONTACT_H
#define KYN_CONTACT_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
