// dMatrixComparison: records the sequence of intermediate matrices of one run of an algorithm and checks a
// second run against it, matrix by matrix, by name, size and contents.
#ifndef KYN_SRC_MATH_MATRIX_COMPARISON_H
#define KYN_SRC_MATH_MATRIX_COMPARISON_H

#include <stddef.h>

#include <kyn/common.h>

#include "core/array.h"

class dMatrixComparison {
 public:
  dMatrixComparison();
  ~dMatrixComparison();
  dMatrixComparison(const dMatrixComparison &) = delete;
  dMatrixComparison &operator=(const dMatrixComparison &) = delete;

  // While recording, stores a copy of the n x m matrix A (rows a padded stride apart) under the name
  // formatted from name and the arguments, and returns 0. While comparing, checks A against the next stored
  // matrix and returns their largest element difference (over the lower triangle when lower_tri). Every
  // mismatch is reported through dDebug with number 0.
  dReal nextMatrix(const dReal *A, int n, int m, int lower_tri, const char *name, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 6, 7)))
#endif
      ;
  // Switches from recording to comparing, or restarts comparing from the first matrix.
  void end();
  // Releases every stored matrix and starts recording again.
  void reset();
  // Prints position, name and size of every stored matrix to standard output.
  void dump();

  static constexpr int kNameSize = 128;  // formatted names hold at most kNameSize - 1 characters

 private:
  struct dMatInfo {
    int n, m;
    char name[kNameSize];
    dReal *data;  // n rows of the padded stride
    size_t size;  // bytes of data
  };
  dArray<dMatInfo *> mat;
  int afterfirst;  // 0 while recording, 1 while comparing
  int index;       // next matrix to compare
};

#endif
