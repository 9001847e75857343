// The matrix comparison recorder: a replay that matches passes, and every kind of mismatch is reported.

#include <gtest/gtest.h>

#include <string>

#include <kyn/kyn.h>

#include "math/matrix_comparison.h"

namespace {

// Drives the recorder through its two phases: nextMatrix() calls before end() store a sequence,
// and the same calls after it are compared with that sequence in order. Return values show the
// differences, captured stdout shows the listing, and death tests match the text of each report.
// The self-test must also leave the random seed unchanged and no debug handler installed.
TEST(MatrixComparison, SelfTestPassesAllFourPasses) {
  const unsigned long seed = dRandGetSeed();
  testing::internal::CaptureStdout();
  dTestMatrixComparison();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "dTestMatrixComparison()\n\tpassed (1)\n\tpassed (2)\n\tpassed (3)\n\tpassed (4)\n");
  EXPECT_EQ(dRandGetSeed(), seed);
  EXPECT_EQ(dGetDebugHandler(), nullptr);
}

TEST(MatrixComparison, ReplayReturnsTheDifferencesAndDumpListsTheSequence) {
  // Rows of three values are padded to a stride of four, so A[1] is row 0, column 1.
  dReal A[3 * 4] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  dMatrixComparison mc;
  EXPECT_EQ(mc.nextMatrix(A, 3, 3, 0, "A at step %d", 1), 0);
  EXPECT_EQ(mc.nextMatrix(A, 3, 3, 1, "L"), 0);
  mc.end();
  A[1] += dReal(4e-6);  // upper triangle: seen only by the full comparison
  // A difference of 4e-6 is returned rather than reported; the next call passes the lower-triangle
  // flag and so still yields 0.
  EXPECT_NEAR(mc.nextMatrix(A, 3, 3, 0, "A at step %d", 1), 4e-6, 1e-7);
  EXPECT_EQ(mc.nextMatrix(A, 3, 3, 1, "L"), 0);
  testing::internal::CaptureStdout();
  mc.dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0: A at step 1 (3x3)\n1: L (3x3)\n");
  mc.reset();
  testing::internal::CaptureStdout();
  mc.dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(MatrixComparisonDeathTest, MismatchesAndMisuseAreReported) {
  dReal A[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  const std::string longName(200, 'x');
  {
    dMatrixComparison mc;
    // Each EXPECT_DEATH statement runs in a child process, so the calls below do not advance the
    // parent's position in the sequence.
    EXPECT_DEATH(mc.end(), "no matrices in sequence");
    EXPECT_DEATH(mc.nextMatrix(nullptr, 2, 2, 0, "A"), "bad args to nextMatrix");
    EXPECT_DEATH(mc.nextMatrix(A, 0, 2, 0, "A"), "bad args to nextMatrix");
    // A name longer than the buffer is refused, never written past it.
    EXPECT_DEATH(mc.nextMatrix(A, 2, 2, 0, "%s", longName.c_str()), "name too long");
    mc.nextMatrix(A, 2, 2, 0, "A");
    mc.end();
    EXPECT_DEATH(mc.nextMatrix(A, 2, 2, 0, "B"), "dMatrixComparison, name mismatch \\(\"A\" and \"B\"\\)");
    EXPECT_DEATH(mc.nextMatrix(A, 2, 1, 0, "A"), "dMatrixComparison, size mismatch \\(2x2 and 2x1\\)");
    EXPECT_DEATH(mc.nextMatrix(A, 2, 1, 1, "A"), "dMatrixComparison, lower triangular matrix must be square");
    EXPECT_DEATH(mc.nextMatrix(A, 2, 2, 0, "%s", longName.c_str()), "name too long");
    // B[5] is 4.5 where 4 was recorded, hence the reported error of 0.5.
    dReal B[8] = {1, 2, 0, 0, 3, 4.5f, 0, 0};
    EXPECT_DEATH(mc.nextMatrix(B, 2, 2, 0, "A"),
                 "dMatrixComparison, matrix error \\(size=2x2, name=\"A\", error=5.0000e-01\\)");
    // This match uses up the single recorded matrix, so the next call runs past the end.
    mc.nextMatrix(A, 2, 2, 0, "A");
    EXPECT_DEATH(mc.nextMatrix(A, 2, 2, 0, "A"), "dMatrixComparison, too many matrices");
  }
}

}  // namespace
