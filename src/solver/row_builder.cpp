// The island row builder shared by the steppers: offsets, presets, Info2 calls, friction indices,
// right-hand side and feedback.
#include "core/report.h"

#include "solver/row_builder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <kyn/kynmath.h>

#include "core/prefetch.h"
#include "joints/joint.h"
#include "solver/exact_stepper.h"
#include "solver/quick_stepper.h"
#include "world/records.h"

namespace {

// The joints of an island lie anywhere in memory; the passes over them fetch a joint's first lines (its
// links, flags and most of its own data) ahead, and, half as far ahead, what its bodies give it.
void prefetchJoint(const dxJoint *j) { dxPrefetchSpan(j, reinterpret_cast<const char *>(j) + 255); }

// The poses and velocities the joint's rows are built from.
void prefetchMotion(const dxJoint *j) {
  for (int k = 0; k < 2; ++k)
    if (const dxBody *b = j->node[k].body) dxPrefetchSpan(&b->posr, &b->avel[3]);
}

// The island indices of the joint's bodies.
void prefetchTags(const dxJoint *j) {
  for (int k = 0; k < 2; ++k)
    if (const dxBody *b = j->node[k].body) dxPrefetchSpan(&b->tag, &b->tag);
}

}  // namespace

void dxGatherRowCounts(dxArena *arena, dxJoint *const *islandJoints, int nj, dxIslandRows *rows) {
  dxJoint **joint = arena->allocArray<dxJoint *>(nj > 0 ? nj : 1);
  if (nj > 0) std::memcpy(joint, islandJoints, nj * sizeof(dxJoint *));
  dxJoint::Info1 *info = arena->allocArray<dxJoint::Info1>(nj > 0 ? nj : 1);
  for (int i = 0; i < nj; ++i) {
    if (i + dxPrefetchDistance < nj) prefetchJoint(joint[i + dxPrefetchDistance]);
    joint[i]->getInfo1(info + i);
  }
  rows->joint = joint;
  rows->info = info;
  rows->nj = nj;
}

void dxCompactActiveJoints(dxIslandRows *rows, bool tagActive) {
  dxJoint **joint = rows->joint;
  dxJoint::Info1 *info = rows->info;
  int activeCount = 0;
  for (int i = 0; i < rows->nj; ++i) {
    if (info[i].m > 0) {
      joint[activeCount] = joint[i];
      info[activeCount] = info[i];
      if (tagActive) joint[activeCount]->tag = activeCount;
      activeCount++;
    } else if (tagActive) {
      joint[i]->tag = -1;
    }
  }
  rows->nj = activeCount;
}

void dxRowOffsets(dxArena *arena, dxIslandRows *rows, bool unboundedFirst) {
  const int nj = rows->nj;
  const dxJoint::Info1 *info = rows->info;
  int *ofs = arena->allocArray<int>(nj > 0 ? nj : 1);
  int m = 0;
  if (unboundedFirst) {
    // Fully unbounded joints first (their rows form the LCP's unbounded block), then partly bounded joints,
    // then fully bounded ones.
    for (int i = 0; i < nj; ++i)
      if (info[i].nub == info[i].m) {
        ofs[i] = m;
        m += info[i].m;
      }
    rows->nub = m;
    for (int i = 0; i < nj; ++i)
      if (info[i].nub > 0 && info[i].nub < info[i].m) {
        ofs[i] = m;
        m += info[i].m;
      }
    for (int i = 0; i < nj; ++i)
      if (info[i].nub == 0) {
        ofs[i] = m;
        m += info[i].m;
      }
  } else {
    for (int i = 0; i < nj; ++i) {
      ofs[i] = m;
      m += info[i].m;
    }
    rows->nub = 0;
  }
  rows->ofs = ofs;
  rows->m = m;
  rows->mfb = 0;
}

void dxBuildRows(dxArena *arena, dxWorld *world, dxIslandRows *rows, const dxRowLayout &layout, dReal fps) {
  const int m = rows->m;
  rows->c = arena->allocArray<dReal>(m);
  rows->cfm = arena->allocArray<dReal>(m);
  rows->lo = arena->allocArray<dReal>(m);
  rows->hi = arena->allocArray<dReal>(m);
  rows->findex = arena->allocArray<int>(m);
  dReal *c = rows->c, *cfm = rows->cfm, *lo = rows->lo, *hi = rows->hi;
  int *findex = rows->findex;
  const dReal globalCfm = world->global_cfm;
  // Packed rows are exactly J1l, J1a, J2l, J2a: a joint that writes whole rows needs no presets there.
  const bool wholeRows = layout.kind == dxRowLayout::Packed;

  int mfb = 0;
  dxJoint::Info2 Jinfo;
  Jinfo.rowskip = layout.rowskip;
  Jinfo.fps = fps;
  for (int i = 0; i < rows->nj; ++i) {
    dxJoint *joint = rows->joint[i];
    const int jm = rows->info[i].m;
    const int o = rows->ofs[i];
    Jinfo.J1l = layout.body1(o, 0);
    Jinfo.J1a = Jinfo.J1l + layout.angular;
    Jinfo.J2l = layout.body2(o, jm, 0);
    Jinfo.J2a = Jinfo.J2l + layout.angular;
    Jinfo.c = c + o;
    Jinfo.cfm = cfm + o;
    Jinfo.lo = lo + o;
    Jinfo.hi = hi + o;
    Jinfo.findex = findex + o;
    Jinfo.erp = world->global_erp;  // a joint may have changed it for its own rows
    if (i + dxPrefetchDistance < rows->nj) prefetchJoint(rows->joint[i + dxPrefetchDistance]);
    if (i + dxPrefetchDistance / 2 < rows->nj) prefetchMotion(rows->joint[i + dxPrefetchDistance / 2]);
    if (!wholeRows || !joint->writeWholeRows(&Jinfo, globalCfm)) {
      for (int k = o; k < o + jm; ++k) {
        c[k] = 0;
        cfm[k] = globalCfm;
        lo[k] = -dInfinity;
        hi[k] = dInfinity;
        findex[k] = -1;
      }
      // Both layouts keep a joint's rows (both bodies' parts) together.
      std::memset(layout.body1(o, 0), 0, sizeof(dReal) * (size_t)layout.rowStride * jm);
      joint->getInfo2(&Jinfo);
    }
    // Friction indices count from the joint's first row; make them indices of the island's rows.
    for (int k = 0; k < jm; ++k)
      if (findex[o + k] >= 0) findex[o + k] += o;
    if (joint->feedback) mfb += jm;
  }
  rows->mfb = mfb;
}

void dxBodyVelocityTargets(dxBody *const *body, int nb, const dReal *invI, dReal fps, dReal *tmp1) {
  for (int i = 0; i < nb; ++i) {
    if (i + dxPrefetchDistance < nb) {
      const dxBody *ahead = body[i + dxPrefetchDistance];
      dxPrefetchSpan(&ahead->invMass, &ahead->invMass);
      dxPrefetchSpan(&ahead->lvel, &ahead->tacc[3]);
    }
    const dxBody *b = body[i];
    dReal *t = tmp1 + 8 * i;
    for (int k = 0; k < 3; ++k) t[k] = b->facc[k] * b->invMass + b->lvel[k] * fps;
    dMULTIPLY0_331(t + 4, invI + 12 * i, b->tacc);
    for (int k = 0; k < 3; ++k) t[4 + k] += b->avel[k] * fps;
    t[3] = 0;
    t[7] = 0;
  }
}

// A joint has a few rows only: vectorising the row loop across rows costs more in its set-up than it saves.
#if defined(__GNUC__) && !defined(__clang__)
#define KYN_FEW_ITERATIONS __attribute__((optimize("no-tree-vectorize")))
#else
#define KYN_FEW_ITERATIONS
#endif

KYN_FEW_ITERATIONS void dxRowRightHandSide(const dxIslandRows &rows, const dxRowLayout &layout, const dReal *tmp1,
                                           dReal fps, dReal *rhs) {
  dIASSERT(layout.kind == dxRowLayout::BodyBlocks);
  for (int i = 0; i < rows.nj; ++i) {
    if (i + dxPrefetchDistance < rows.nj) prefetchJoint(rows.joint[i + dxPrefetchDistance]);
    if (i + dxPrefetchDistance / 2 < rows.nj) prefetchTags(rows.joint[i + dxPrefetchDistance / 2]);
    const dxJoint *j = rows.joint[i];
    const int jm = rows.info[i].m;
    const int o = rows.ofs[i];
    const dReal *t1 = tmp1 + 8 * j->node[0].body->tag;
    const dReal *t2 = j->node[1].body ? tmp1 + 8 * j->node[1].body->tag : nullptr;
    Multiply0_p81(rhs + o, layout.body1(o, 0), t1, jm);
    if (t2) MultiplyAdd0_p81(rhs + o, layout.body2(o, jm, 0), t2, jm);
  }
  for (int i = 0; i < rows.m; ++i) rhs[i] = rows.c[i] * fps - rhs[i];
}

void dxPackedRowRightHandSideRowByRow(int m, const dReal *J, const int *jb, const dReal *c, const dReal *tmp1,
                                      dReal fps, dReal *rhs) {
  for (int i = 0; i < m; ++i, J += 12) {
    // The sum runs over both bodies' 8 entries, 3 and 7 included; those add J 0 times tmp1 +0 = +0. A sum
    // that starts at +0 never becomes -0 (rounding to nearest gives -0 only for -0 + -0), and adding +0 to
    // anything else leaves it as it is, so the empty entries are left out with the same result.
    const dReal *t1 = tmp1 + 8 * jb[2 * i];
    dReal sum = 0;
    sum += J[0] * t1[0];
    sum += J[1] * t1[1];
    sum += J[2] * t1[2];
    sum += J[3] * t1[4];
    sum += J[4] * t1[5];
    sum += J[5] * t1[6];
    if (jb[2 * i + 1] >= 0) {
      const dReal *t2 = tmp1 + 8 * jb[2 * i + 1];
      sum += J[6] * t2[0];
      sum += J[7] * t2[1];
      sum += J[8] * t2[2];
      sum += J[9] * t2[4];
      sum += J[10] * t2[5];
      sum += J[11] * t2[6];
    }
    rhs[i] = c[i] * fps - sum;
  }
}

#if defined(__SSE2__)
namespace {

// Row r's products J_e * v_e in the packed row's order (v: body 1's tmp1 entries 0..2 and 4..6, then body
// 2's), as three vectors; without body 2 the last six are +0.
inline void rowProducts(const dReal *J, const dReal *t1, const dReal *t2, __m128 *p) {
  const __m128 a03 = _mm_loadu_ps(t1), a47 = _mm_loadu_ps(t1 + 4);  // a0 a1 a2 0 | a4 a5 a6 0
  const __m128 a2a4 = _mm_shuffle_ps(a03, a47, _MM_SHUFFLE(0, 0, 2, 2));
  p[0] = _mm_mul_ps(_mm_loadu_ps(J), _mm_shuffle_ps(a03, a2a4, _MM_SHUFFLE(2, 0, 1, 0)));  // a0 a1 a2 a4
  if (t2) {
    const __m128 b03 = _mm_loadu_ps(t2), b47 = _mm_loadu_ps(t2 + 4);
    const __m128 b2b4 = _mm_shuffle_ps(b03, b47, _MM_SHUFFLE(0, 0, 2, 2));
    p[1] = _mm_mul_ps(_mm_loadu_ps(J + 4), _mm_shuffle_ps(a47, b03, _MM_SHUFFLE(1, 0, 2, 1)));   // a5 a6 b0 b1
    p[2] = _mm_mul_ps(_mm_loadu_ps(J + 8), _mm_shuffle_ps(b2b4, b47, _MM_SHUFFLE(2, 1, 2, 0)));  // b2 b4 b5 b6
  } else {
    const __m128 a5a6 = _mm_shuffle_ps(a47, a47, _MM_SHUFFLE(0, 0, 2, 1));
    p[1] = _mm_and_ps(_mm_mul_ps(_mm_loadu_ps(J + 4), a5a6), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)));
    p[2] = _mm_setzero_ps();
  }
}

}  // namespace
#endif

// Four rows side by side in the lanes: their products transposed so that product e of the four rows shares a
// vector, and the four sums formed from +0 by twelve vector additions in the order e = 0..11, as the
// row-by-row code forms each one. Without body 2 the last six products are +0: a sum that starts at +0 is
// never -0 and adding +0 leaves every other value as it is, so the row-by-row sum that leaves them out is
// matched bit for bit. The last m % 4 rows go row by row.
void dxPackedRowRightHandSide(int m, const dReal *J, const int *jb, const dReal *c, const dReal *tmp1, dReal fps,
                              dReal *rhs) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 fpsLanes = _mm_set1_ps(fps);
  for (; i + 4 <= m; i += 4) {
    __m128 p[4][3];
    for (int r = 0; r < 4; ++r) {
      const int *bodies = jb + 2 * (i + r);
      rowProducts(J + 12 * (i + r), tmp1 + 8 * bodies[0], bodies[1] >= 0 ? tmp1 + 8 * bodies[1] : nullptr, p[r]);
    }
    __m128 sum = _mm_setzero_ps();
    for (int b = 0; b < 3; ++b) {
      __m128 e0 = p[0][b], e1 = p[1][b], e2 = p[2][b], e3 = p[3][b];
      _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
      sum = _mm_add_ps(sum, e0);
      sum = _mm_add_ps(sum, e1);
      sum = _mm_add_ps(sum, e2);
      sum = _mm_add_ps(sum, e3);
    }
    _mm_storeu_ps(rhs + i, _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(c + i), fpsLanes), sum));
  }
#endif
  if (i < m) dxPackedRowRightHandSideRowByRow(m - i, J + 12 * i, jb + 2 * i, c + i, tmp1, fps, rhs + i);
}

void dxRowForces(const dxIslandRows &rows, const dxRowLayout &layout, const dReal *lambda, dReal *cforce) {
  if (cforce == nullptr && rows.mfb == 0) return;
  for (int i = 0; i < rows.nj; ++i) {
    const dxJoint *joint = rows.joint[i];
    dJointFeedback *fb = joint->feedback;
    if (!fb && !cforce) continue;
    const int jm = rows.info[i].m;
    const int o = rows.ofs[i];
    const dReal *jointLambda = lambda + o;
    const dxBody *b1 = joint->node[0].body;
    const dxBody *b2 = joint->node[1].body;
    if (layout.kind == dxRowLayout::Packed) {
      // Feedback only: the stepper has applied the forces its own way.
      dReal data[6];
      Multiply1_12q1(data, layout.body1(o, 0), jointLambda, jm);
      for (int k = 0; k < 3; ++k) {
        fb->f1[k] = data[k];
        fb->t1[k] = data[3 + k];
      }
      if (b2) {
        Multiply1_12q1(data, layout.body2(o, jm, 0), jointLambda, jm);
        for (int k = 0; k < 3; ++k) {
          fb->f2[k] = data[k];
          fb->t2[k] = data[3 + k];
        }
      }
      continue;
    }
    if (fb) {
      dReal data[8];
      Multiply1_8q1(data, layout.body1(o, 0), jointLambda, jm);
      for (int k = 0; k < 3; ++k) {
        fb->f1[k] = data[k];
        fb->t1[k] = data[4 + k];
      }
      if (cforce) {
        dReal *cf1 = cforce + 8 * b1->tag;
        for (int k = 0; k < 3; ++k) {
          cf1[k] += data[k];
          cf1[4 + k] += data[4 + k];
        }
      }
      if (b2) {
        Multiply1_8q1(data, layout.body2(o, jm, 0), jointLambda, jm);
        for (int k = 0; k < 3; ++k) {
          fb->f2[k] = data[k];
          fb->t2[k] = data[4 + k];
        }
        if (cforce) {
          dReal *cf2 = cforce + 8 * b2->tag;
          for (int k = 0; k < 3; ++k) {
            cf2[k] += data[k];
            cf2[4 + k] += data[4 + k];
          }
        }
      }
    } else {
      MultiplyAdd1_8q1(cforce + 8 * b1->tag, layout.body1(o, 0), jointLambda, jm);
      if (b2) MultiplyAdd1_8q1(cforce + 8 * b2->tag, layout.body2(o, jm, 0), jointLambda, jm);
    }
  }
}
