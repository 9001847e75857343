// The generator's exact sequence (the iterative stepper's row order depends on it), its 32-bit wrap, and
// the small-matrix helpers built on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <kyn/misc.h>

namespace {

TEST(Random, ReferenceSequenceFromSeedZero) {
  dRandSetSeed(0);
  const unsigned long expected[] = {0x3c6ef35f, 0x47502932, 0xd1ccf6e9, 0xaaf95334, 0x6252e503};
  for (unsigned long value : expected) EXPECT_EQ(dRand(), value);
  EXPECT_EQ(dRandGetSeed(), 0x6252e503ul);
}

TEST(Random, SelfTestKeepsTheSeed) {
  dRandSetSeed(987654321);
  EXPECT_EQ(dTestRand(), 1);
  EXPECT_EQ(dRandGetSeed(), 987654321ul);
}

// seed = 1664525 seed + 1013904223 mod 2^32, also where unsigned long holds 64 bits.
TEST(Random, WrapsAtThirtyTwoBits) {
  dRandSetSeed(0xffffffffu);
  EXPECT_EQ(dRand(), 0x3c558d52ul);
  if (sizeof(unsigned long) > 4) {
    dRandSetSeed((unsigned long)(0x100000000ull | 5u));
    EXPECT_EQ(dRandGetSeed(), 5ul);
    EXPECT_EQ(dRand(), 0x3cedf1a0ul);
  }
  dRandSetSeed(0x80000000u);
  for (int i = 0; i < 1000; ++i) EXPECT_LE(dRand(), 0xfffffffful);
}

// Reference values of the folded modulus, from seed 0, for moduli on both sides of each fold threshold.
TEST(Random, RandIntFoldsAsDefined) {
  struct Case {
    int n;
    int values[8];
  };
  const Case cases[] = {
      {2, {1, 0, 1, 1, 1, 1, 0, 0}},
      {3, {1, 2, 0, 0, 0, 0, 1, 0}},
      {4, {1, 3, 2, 2, 1, 1, 3, 0}},
      {5, {3, 2, 3, 4, 4, 2, 4, 4}},
      {16, {1, 12, 2, 7, 11, 14, 6, 5}},
      {17, {13, 15, 16, 16, 12, 16, 5, 4}},
      {256, {254, 12, 2, 52, 214, 241, 232, 141}},
      {257, {149, 254, 250, 35, 187, 223, 62, 172}},
      {65536, {53041, 28258, 10021, 63949, 34641, 22952, 15315, 64625}},
      {65537, {46833, 57827, 9501, 43068, 33457, 10072, 5167, 48080}},
      {1000000, {904223, 435762, 870697, 466484, 599747, 642822, 291629, 932008}},
  };
  for (const Case &c : cases) {
    dRandSetSeed(0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dRandInt(c.n), c.values[i]) << "n=" << c.n << " draw " << i;
  }
}

TEST(Random, RandIntDegenerateModuli) {
  dRandSetSeed(77);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dRandInt(1), 0);
  EXPECT_EQ(dRandInt(0), 0);  // no division by zero
}

TEST(Random, RandRealCoversTheClosedUnitInterval) {
  dRandSetSeed(0x26f5b720u);  // the seed whose successor is 0xffffffff
  EXPECT_EQ(dRandReal(), 1.0f);
  dRandSetSeed(0);
  double sum = 0;
  for (int i = 0; i < 10000; ++i) {
    const dReal r = dRandReal();
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 1.0f);
    sum += r;
  }
  EXPECT_NEAR(sum / 10000, 0.5, 0.01);
}

TEST(Random, RandomMatrixIsPaddedAndReproducible) {
  const int n = 3, m = 5, stride = 8;
  std::vector<dReal> A(n * stride, 42), B(n * stride, 7);
  dRandSetSeed(1);
  dMakeRandomMatrix(A.data(), n, m, 2.5f);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < stride; ++j) {
      const dReal a = A[i * stride + j];
      if (j >= m) {
        EXPECT_EQ(a, 0) << "padding";
      } else {
        EXPECT_LE(a, 2.5f);
        EXPECT_GE(a, -2.5f);
      }
    }
  // The same seed gives the same elements, drawn in row order, as a vector fill of the used columns.
  dRandSetSeed(1);
  for (int i = 0; i < n; ++i) dMakeRandomVector(B.data() + i * stride, m, 2.5f);
  EXPECT_EQ(dMaxDifference(A.data(), B.data(), n, m), 0);
}

TEST(Random, DifferencesAndTriangles) {
  // 3x3 with stride 4; the padding column holds values that must be ignored.
  dReal A[12] = {1, 2, 3, 100, 4, 5, 6, 100, 7, 8, 9, 100};
  dReal B[12] = {1, 9, 3, -100, 4, 5.5f, -6, -100, 7, 8, 8.75f, -100};
  EXPECT_FLOAT_EQ(dMaxDifference(A, B, 3, 3), 12);
  EXPECT_FLOAT_EQ(dMaxDifferenceLowerTriangle(A, B, 3), 0.5f);
  EXPECT_EQ(dMaxDifference(A, B, 0, 3), 0);
  dClearUpperTriangle(A, 3);
  const dReal expected[12] = {1, 0, 0, 100, 4, 5, 0, 100, 7, 8, 9, 100};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(A[k], expected[k]) << k;
  // A one-column matrix has stride 1.
  dReal c[3] = {1, 2, 3}, d[3] = {1, 2, 5};
  EXPECT_EQ(dMaxDifference(c, d, 3, 1), 2);
}

TEST(Random, PrintMatrix) {
  const dReal A[8] = {1, 2.5f, -3, 99, 4, 5, 6, 99};
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  dPrintMatrix(A, 2, 3, "%.2f ", f);
  std::rewind(f);
  char text[128] = {0};
  const size_t length = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(text, length), "1.00 2.50 -3.00 \n4.00 5.00 6.00 \n");
}

}  // namespace
