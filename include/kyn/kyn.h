/* KYN: rigid-body dynamics with collision detection. Including this header gives the whole interface. */
#ifndef KYN_KYN_H
#define KYN_KYN_H

#include "kynconfig.h"
#include "common.h"
#include "error.h"
#include "memory.h"
#include "kyninit.h"
#include "kynmath.h"
#include "rotation.h"
#include "misc.h"
#include "timer.h"
#include "matrix.h"
#include "lcp.h"
#include "mass.h"
#include "objects.h"
#include "joints.h"
#include "contact.h"
#include "collision.h"
#include "collision_space.h"
#include "collision_trimesh.h"
#include "extensions.h"

#endif
