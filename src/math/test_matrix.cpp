// The test matrix class: element-wise arithmetic, product, transpose, selection and comparison.
#include "core/report.h"
#include "math/test_matrix.h"

#include <math.h>
#include <string.h>

#include <kyn/memory.h>
#include <kyn/misc.h>

// Implements a dense row-major matrix that owns a single block, with element (i, j) at data[i * m
// + j]. Constructors and copy assignment obtain the block through allocate(), which overwrites
// data, n and m without freeing, so a matrix that already holds a block must go through
// releaseData() first. The arithmetic operators compare sizes, then work on the blocks directly
// instead of through the bounds-checked operator().
void dMatrix::allocate(int rows, int cols) {
  n = rows;
  m = cols;
  data = static_cast<dReal *>(dAlloc((size_t)n * m * sizeof(dReal)));
}

// The byte count handed to dFree is recomputed from n and m, so they may be cleared only after the
// free. The empty state left behind makes a second call harmless.
void dMatrix::releaseData() {
  if (data) dFree(data, (size_t)n * m * sizeof(dReal));
  data = nullptr;
  n = m = 0;
}

dMatrix::dMatrix() = default;

dMatrix::dMatrix(int rows, int cols) {
  if (rows < 1 || cols < 1) dDebug(0, "bad matrix size");
  allocate(rows, cols);
  memset(data, 0, (size_t)n * m * sizeof(dReal));
}

// The two skips let one loop read padded or transposed sources: with rowskip 4 and colskip 1,
// element (1, 2) comes from source[6]; with rowskip 1 and colskip 4, it comes from source[9].
dMatrix::dMatrix(int rows, int cols, const dReal *source, int rowskip, int colskip) {
  if (rows < 1 || cols < 1) dDebug(0, "bad matrix size");
  allocate(rows, cols);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) data[i * m + j] = source[(size_t)i * rowskip + (size_t)j * colskip];
}

dMatrix::dMatrix(const dMatrix &other) {
  // An empty source allocates nothing, and the member initialisers already leave this matrix 0 x
  // 0.
  if (other.data) {
    allocate(other.n, other.m);
    memcpy(data, other.data, (size_t)n * m * sizeof(dReal));
  }
}

dMatrix::~dMatrix() { releaseData(); }

dMatrix &dMatrix::operator=(const dMatrix &other) {
  if (this == &other) return *this;  // releasing first would lose the source
  // The block is replaced even when the sizes match, so references obtained earlier from
  // operator() become invalid. An empty source simply leaves the released state.
  releaseData();
  if (other.data) {
    allocate(other.n, other.m);
    memcpy(data, other.data, (size_t)n * m * sizeof(dReal));
  }
  return *this;
}

dMatrix &dMatrix::operator=(dReal value) {
  for (int i = 0; i < n * m; ++i) data[i] = value;
  return *this;
}

dReal &dMatrix::operator()(int i, int j) {
  if (i < 0 || i >= n || j < 0 || j >= m) dDebug(0, "bad matrix (i,j)");
  return data[i * m + j];
}

dReal dMatrix::operator()(int i, int j) const {
  if (i < 0 || i >= n || j < 0 || j >= m) dDebug(0, "bad matrix (i,j)");
  return data[i * m + j];
}

dMatrix dMatrix::operator+(const dMatrix &other) const {
  if (n != other.n || m != other.m) dDebug(0, "matrix +, mismatched sizes");
  dMatrix r(*this);
  for (int i = 0; i < n * m; ++i) r.data[i] += other.data[i];
  return r;
}

dMatrix dMatrix::operator-(const dMatrix &other) const {
  if (n != other.n || m != other.m) dDebug(0, "matrix -, mismatched sizes");
  dMatrix r(*this);
  for (int i = 0; i < n * m; ++i) r.data[i] -= other.data[i];
  return r;
}

dMatrix dMatrix::operator-() const {
  dMatrix r(*this);
  for (int i = 0; i < n * m; ++i) r.data[i] = -r.data[i];
  return r;
}

dMatrix dMatrix::operator*(const dMatrix &other) const {
  if (m != other.n) dDebug(0, "matrix *, mismatched sizes");
  // The result's row stride is other.m, not m: a 2 x 3 by 3 x 4 product is 2 x 4, and its element
  // (1, 2) lands in r.data[6].
  dMatrix r(n, other.m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < other.m; ++j) {
      dReal sum = 0;
      for (int k = 0; k < m; ++k) sum += data[i * m + k] * other.data[k * other.m + j];
      r.data[i * other.m + j] = sum;
    }
  return r;
}

dMatrix &dMatrix::operator+=(const dMatrix &other) {
  if (n != other.n || m != other.m) dDebug(0, "matrix +=, mismatched sizes");
  for (int i = 0; i < n * m; ++i) data[i] += other.data[i];
  return *this;
}

dMatrix &dMatrix::operator-=(const dMatrix &other) {
  if (n != other.n || m != other.m) dDebug(0, "matrix -=, mismatched sizes");
  for (int i = 0; i < n * m; ++i) data[i] -= other.data[i];
  return *this;
}

dMatrix dMatrix::transpose() const {
  // The sized constructor reports dimensions below 1, so an empty matrix has to return before
  // reaching it.
  if (!data) return dMatrix();
  dMatrix r(m, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) r.data[j * n + i] = data[i * m + j];
  return r;
}

// Indexes may repeat and come in any order: p = {2, 0} with q = {1} gives a 2 x 1 matrix holding
// elements (2, 1) and (0, 1).
dMatrix dMatrix::select(int np, const int *p, int nq, const int *q) const {
  if (np < 1 || nq < 1) dDebug(0, "Matrix select, bad index array sizes");
  dMatrix r(np, nq);
  for (int i = 0; i < np; ++i)
    for (int j = 0; j < nq; ++j) {
      if (p[i] < 0 || p[i] >= n || q[j] < 0 || q[j] >= m) dDebug(0, "Matrix select, bad index arrays");
      r.data[i * nq + j] = data[p[i] * m + q[j]];
    }
  return r;
}

void dMatrix::clearUpperTriangle() {
  if (n != m) dDebug(0, "clearUpperTriangle() only works on square matrices");
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < m; ++j) data[i * m + j] = 0;
}

void dMatrix::clearLowerTriangle() {
  if (n != m) dDebug(0, "clearLowerTriangle() only works on square matrices");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) data[i * m + j] = 0;
}

void dMatrix::makeRandom(dReal range) {
  // A draw of 0 maps to -range, 0.5 to 0 and 1 to +range.
  for (int i = 0; i < n * m; ++i) data[i] = range * (dReal(2) * dRandReal() - dReal(1));
}

void dMatrix::print(const char *fmt, FILE *f) const {
  for (int i = 0; i < n; ++i) {
    // The cast fixes the argument type whatever dReal is, so fmt needs exactly one floating-point
    // conversion.
    for (int j = 0; j < m; ++j) fprintf(f, fmt, (double)data[i * m + j]);
    fprintf(f, "\n");
  }
}

dReal dMatrix::maxDifference(const dMatrix &other) const {
  if (n != other.n || m != other.m) dDebug(0, "maxDifference(), mismatched sizes");
  // Starting from 0 makes two empty matrices compare as equal.
  dReal worst = 0;
  for (int i = 0; i < n * m; ++i) {
    const dReal diff = fabsf(data[i] - other.data[i]);
    if (diff > worst) worst = diff;
  }
  return worst;
}
