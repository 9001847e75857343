// dMatrix: a small dense matrix for tests and checks, n rows of m dReal packed with stride m (no padding).
// Simple and safe rather than fast: every operation returns a new matrix. Misuse (sizes that do not match,
// indexes out of range) is reported through dDebug with number 0.
#ifndef KYN_SRC_MATH_TEST_MATRIX_H
#define KYN_SRC_MATH_TEST_MATRIX_H

#include <stdio.h>

#include <kyn/common.h>

class dMatrix {
 public:
  dMatrix();  // empty: 0 x 0, no data
  dMatrix(int rows, int cols);  // zero-filled
  // Element (i, j) copied from data[i*rowskip + j*colskip].
  dMatrix(int rows, int cols, const dReal *data, int rowskip, int colskip);
  dMatrix(const dMatrix &other);
  ~dMatrix();

  dMatrix &operator=(const dMatrix &other);  // deep copy
  dMatrix &operator=(dReal value);           // fill

  int rows() const { return n; }
  int cols() const { return m; }
  dReal &operator()(int i, int j);
  dReal operator()(int i, int j) const;

  dMatrix operator+(const dMatrix &other) const;
  dMatrix operator-(const dMatrix &other) const;
  dMatrix operator-() const;
  dMatrix operator*(const dMatrix &other) const;
  dMatrix &operator+=(const dMatrix &other);
  dMatrix &operator-=(const dMatrix &other);

  dMatrix transpose() const;
  // The np x nq matrix of elements (p[i], q[j]).
  dMatrix select(int np, const int *p, int nq, const int *q) const;
  void clearUpperTriangle();  // zero the strict upper triangle (square only)
  void clearLowerTriangle();  // zero the strict lower triangle (square only)
  // Each element range * (2 * dRandReal() - 1), row by row, from the library's generator.
  void makeRandom(dReal range);
  // Each element with fmt (as a double), a newline after each row.
  void print(const char *fmt = "%10.4f ", FILE *f = stdout) const;
  // Largest absolute element difference.
  dReal maxDifference(const dMatrix &other) const;

 private:
  void allocate(int rows, int cols);  // data for rows x cols, not initialised
  void releaseData();

  int n = 0, m = 0;
  dReal *data = nullptr;  // n * m elements through dAlloc
};

#endif
