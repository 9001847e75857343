// The matrix comparison recorder and its self-test.

#include "math/matrix_comparison.h"

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <kyn/error.h>
#include <kyn/matrix.h>
#include <kyn/memory.h>
#include <kyn/misc.h>

namespace {

// Formats a name into a buffer of dMatrixComparison::kNameSize characters; a longer name is reported.
void formatName(char *out, const char *format, va_list ap) {
  // vsnprintf returns the untruncated length, so 127 characters still fit and 128 means the name
  // was cut.
  const int len = vsnprintf(out, dMatrixComparison::kNameSize, format, ap);
  if (len < 0 || len >= dMatrixComparison::kNameSize) dDebug(0, "name too long");
}

}  // namespace

dMatrixComparison::dMatrixComparison() : afterfirst(0), index(0) {}

dMatrixComparison::~dMatrixComparison() { reset(); }

dReal dMatrixComparison::nextMatrix(const dReal *A, int n, int m, int lower_tri, const char *name, ...) {
  if (A == nullptr || n < 1 || m < 1 || name == nullptr) dDebug(0, "bad args to nextMatrix");
  char formatted[kNameSize];
  va_list ap;
  va_start(ap, name);
  formatName(formatted, name, ap);
  va_end(ap);

  // Recording ignores lower_tri and keeps the full matrix, so the choice of triangle matters only
  // when comparing.
  if (afterfirst == 0) {
    dMatInfo *mi = static_cast<dMatInfo *>(dAlloc(sizeof(dMatInfo)));
    mi->n = n;
    mi->m = m;
    // Includes the row padding; reset() hands this same byte count back to dFree.
    mi->size = (size_t)n * dPAD(m) * sizeof(dReal);
    mi->data = static_cast<dReal *>(dAlloc(mi->size));
    memcpy(mi->data, A, mi->size);
    memcpy(mi->name, formatted, sizeof formatted);
    mat.push(mi);
    return 0;
  }

  if (lower_tri && n != m) dDebug(0, "dMatrixComparison, lower triangular matrix must be square");
  if (index >= mat.size()) dDebug(0, "dMatrixComparison, too many matrices");
  const dMatInfo *mp = mat[index];
  if (strcmp(mp->name, formatted) != 0)
    dDebug(0, "dMatrixComparison, name mismatch (\"%s\" and \"%s\")", mp->name, formatted);
  // Must precede the difference, which walks both buffers with the one n and m.
  if (mp->n != n || mp->m != m)
    dDebug(0, "dMatrixComparison, size mismatch (%dx%d and %dx%d)", mp->n, mp->m, n, m);
  const dReal diff = lower_tri ? dMaxDifferenceLowerTriangle(mp->data, A, n) : dMaxDifference(mp->data, A, n, m);
  if (diff > dReal(1e-5))
    dDebug(0, "dMatrixComparison, matrix error (size=%dx%d, name=\"%s\", error=%.4e)", n, m, formatted,
           (double)diff);
  // Reached only when no check has left through the debug handler. After a failure that jumps out,
  // index stays put and the next call meets the same stored matrix again.
  index++;
  return diff;
}

// Repeated calls simply rewind index; the stored matrices stay until reset().
void dMatrixComparison::end() {
  if (mat.size() <= 0) dDebug(0, "no matrices in sequence");
  afterfirst = 1;
  index = 0;
}

void dMatrixComparison::reset() {
  for (int i = 0; i < mat.size(); ++i) {
    dFree(mat[i]->data, mat[i]->size);
    dFree(mat[i], sizeof(dMatInfo));
  }
  mat.setSize(0);
  afterfirst = 0;
  index = 0;
}

void dMatrixComparison::dump() {
  for (int i = 0; i < mat.size(); ++i) printf("%d: %s (%dx%d)\n", i, mat[i]->name, mat[i]->n, mat[i]->m);
}

// ---------------------------------------------------------------------------------------------------------
// Self-test: a failed comparison leaves through the debug handler back into the pass that made it.

namespace {

// File-level because the handler's parameters offer no way to pass it a jump target.
jmp_buf g_jumpBuffer;

// The jump must land in a replay frame that is still active, so this handler is installed only
// around a comparison.
void jumpBack(int, const char *, va_list) { longjmp(g_jumpBuffer, 1); }

constexpr int kTestMatrices = 48;

}  // namespace

extern "C" void dTestMatrixComparison(void) {
  printf("dTestMatrixComparison()\n");
  dMessageFunction *savedDebug = dGetDebugHandler();
  // Taken before the first fill, so each replay can regenerate the same matrices.
  const unsigned long seed = dRandGetSeed();

  static dReal A[kTestMatrices * dPAD(kTestMatrices + 1)];
  dMatrixComparison mc;
  for (int i = 1; i <= kTestMatrices; ++i) {
    dMakeRandomMatrix(A, i, i + 1, 1);
    mc.nextMatrix(A, i, i + 1, 0, "A%d", i);
  }
  mc.end();

  // Pass `pass` replays the matrices from the same seed, changed by `bump` (added to the first element) and
  // named with `prefix`; returns how many comparisons failed.
  auto replay = [&](dReal bump, char prefix) {
    dRandSetSeed(seed);
    mc.end();
    // Volatile, like i, because a local changed after setjmp has an indeterminate value once
    // longjmp returns, unless it is volatile.
    volatile int failures = 0;
    for (volatile int i = 1; i <= kTestMatrices; ++i) {
      dMakeRandomMatrix(A, i, i + 1, 1);
      // Applied after the fill, so the random sequence is untouched and only one element differs.
      A[0] += bump;
      dSetDebugHandler(&jumpBack);
      if (setjmp(g_jumpBuffer) == 0) {
        if (prefix == 'A')
          mc.nextMatrix(A, i, i + 1, 0, "A%d", (int)i);
        else
          mc.nextMatrix(A, i, i + 1, 0, "B%d", (int)i);
      } else {
        failures = failures + 1;
      }
      // Runs on both paths, so the previous handler is back before the next matrix is made.
      dSetDebugHandler(savedDebug);
    }
    return (int)failures;
  };

  printf("\t%s (1)\n", replay(0, 'A') == 0 ? "passed" : "FAILED");
  // All 48 must fail: A1 exceeds the 1e-5 tolerance and index stays 0, then A2 to A48 each
  // mismatch the stored name A1.
  printf("\t%s (2)\n", replay(dReal(0.01), 'A') == kTestMatrices ? "passed" : "FAILED");
  printf("\t%s (3)\n", replay(0, 'B') == kTestMatrices ? "passed" : "FAILED");
  // Repeats the first check to show that the failed passes left the stored matrices and the
  // rewinding intact.
  printf("\t%s (4)\n", replay(0, 'A') == 0 ? "passed" : "FAILED");
  dSetDebugHandler(savedDebug);
  // Puts the generator back to the seed it had on entry.
  dRandSetSeed(seed);
}
