/* KYN's own extensions of the interface: opt-in world settings of the iterative stepper that go beyond its
   defined behaviour. Every one is off in a new world, so that a host that does not ask gets the defined
   results; each is switched on per world. */
#ifndef KYN_EXTENSIONS_H
#define KYN_EXTENSIONS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Warm starting of dWorldQuickStep [0: off]. With a factor f in (0, 1] every row starts its sweeps from f
   times the force it ended the previous step with, instead of from zero: a persistent joint keeps its rows'
   forces; a contact, which the host creates anew every step, takes the force of the previous step's contact
   of the same two geoms whose points on both bodies (in the bodies' own frames) lie within the matching
   distance, the nearest such one. The carried force is a world-frame vector, projected onto the new
   contact's normal and friction directions. Stacks and chains then converge over several steps instead of
   within one, at the same cost per sweep. Values outside [0, 1] are clamped. */
KYN_API void dWorldSetQuickStepWarmStart(dWorldID w, dReal factor);
KYN_API dReal dWorldGetQuickStepWarmStart(dWorldID w);

/* The distance (m) within which a contact counts as the continuation of one of the previous step's contacts
   [0.05]; a negative value is taken as 0. */
KYN_API void dWorldSetQuickStepContactMatchDistance(dWorldID w, dReal distance);
KYN_API dReal dWorldGetQuickStepContactMatchDistance(dWorldID w);

#ifdef __cplusplus
}
#endif

#endif
