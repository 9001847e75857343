/* Memory hooks through which every heap record of the library is allocated and released. */
#ifndef KYN_MEMORY_H
#define KYN_MEMORY_H

#include <stddef.h>

#include "kynconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *dAllocFunction(size_t size);
typedef void *dReallocFunction(void *ptr, size_t oldsize, size_t newsize);
typedef void dFreeFunction(void *ptr, size_t size);

/* Install a hook; null restores the run-time heap. Install before the first allocation. */
KYN_API void dSetAllocHandler(dAllocFunction *fn);
KYN_API void dSetReallocHandler(dReallocFunction *fn);
KYN_API void dSetFreeHandler(dFreeFunction *fn);
KYN_API dAllocFunction *dGetAllocHandler(void);
KYN_API dReallocFunction *dGetReallocHandler(void);
KYN_API dFreeFunction *dGetFreeHandler(void);

KYN_API void *dAlloc(size_t size);
KYN_API void *dRealloc(void *ptr, size_t oldsize, size_t newsize);
/* A null ptr does nothing. */
KYN_API void dFree(void *ptr, size_t size);

#ifdef __cplusplus
}
#endif

#endif
