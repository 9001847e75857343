// Counted initialisation with its mode bits, and the configuration string's token test.
#include <gtest/gtest.h>

#include <cstring>

#include <kyn/kyninit.h>

#include "core/init.h"

namespace {

TEST(Configuration, StringIsTheBuildsTokenList) {
  EXPECT_STREQ(dGetConfiguration(),
               "KYN KYN_EXT_trimesh KYN_EXT_opcode KYN_OPC_new_collider KYN_single_precision");
  EXPECT_EQ(std::strlen(dGetConfiguration()), 76u);
}

TEST(Configuration, TokenTest) {
  struct Case {
    const char *token;
    int present;
  };
  const Case cases[] = {
      {"KYN", 1},                   // first token, followed by a blank
      {"KYN_EXT_trimesh", 1},
      {"KYN_EXT_opcode", 1},
      {"KYN_OPC_new_collider", 1},
      {"KYN_single_precision", 1},  // last token, followed by the end of the string
      {"KYN_EXT", 0},               // a prefix of a token is not a token
      {"trimesh", 0},               // nor is a suffix
      {"precision", 0},
      {"KYN_single_precisio", 0},
      {"KYN_single_precision_x", 0},
      {"kyn", 0},                   // tokens are case-sensitive
      {"", 1},                      // empty and blank-containing texts are reported present by convention
      {"KYN_EXT_trimesh KYN_EXT_opcode", 1},
      {"no such token", 1},
      {" ", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(dCheckConfiguration(c.token), c.present) << '"' << c.token << '"';
  // No text at all is treated like the empty text, never dereferenced.
  EXPECT_EQ(dCheckConfiguration(nullptr), 1);
}

// Every test leaves the library closed, so each starts from counter 0 and no modes.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g_uiKYNInitCounter, 0u);
    ASSERT_EQ(g_uiKYNInitModes, 0u);
  }
  void TearDown() override {
    while (g_uiKYNInitCounter != 0) dCloseKYN();
  }
};

TEST_F(Lifecycle, SameModeTwiceNeedsTwoCloses) {
  EXPECT_EQ(dInitKYN2(0), 1);
  EXPECT_EQ(dInitKYN2(0), 1);  // a second collider-table initialisation would abort
  EXPECT_EQ(g_uiKYNInitCounter, 2u);
  EXPECT_EQ(g_uiKYNInitModes, 1u << OIM_AUTOTLSCLEANUP);
  dCloseKYN();
  EXPECT_EQ(g_uiKYNInitCounter, 1u);
  EXPECT_EQ(g_uiKYNInitModes, 1u << OIM_AUTOTLSCLEANUP);
  dCloseKYN();
  EXPECT_EQ(g_uiKYNInitCounter, 0u);
  EXPECT_EQ(g_uiKYNInitModes, 0u);
  // Reinitialising succeeds only if the last close really tore the collider table down.
  EXPECT_EQ(dInitKYN2(0), 1);
  dCloseKYN();
}

TEST_F(Lifecycle, BothModesInitialiseTheCollisionLayerOnce) {
  EXPECT_EQ(dInitKYN2(0), 1);
  EXPECT_EQ(dInitKYN2(dInitFlagManualThreadCleanup), 1);
  EXPECT_EQ(g_uiKYNInitModes, (1u << OIM_AUTOTLSCLEANUP) | (1u << OIM_MANUALTLSCLEANUP));
  EXPECT_EQ(g_uiKYNInitCounter, 2u);
  dCloseKYN();
  EXPECT_EQ(g_uiKYNInitModes, (1u << OIM_AUTOTLSCLEANUP) | (1u << OIM_MANUALTLSCLEANUP));
  dCloseKYN();
  EXPECT_EQ(g_uiKYNInitModes, 0u);
  EXPECT_EQ(dInitKYN2(dInitFlagManualThreadCleanup), 1);
  EXPECT_EQ(g_uiKYNInitModes, 1u << OIM_MANUALTLSCLEANUP);
  dCloseKYN();
}

TEST_F(Lifecycle, OnlyBitZeroSelectsTheMode) {
  EXPECT_EQ(dInitKYN2(0xfffffffeu), 1);
  EXPECT_EQ(g_uiKYNInitModes, 1u << OIM_AUTOTLSCLEANUP);
  EXPECT_EQ(dInitKYN2(0xffffffffu), 1);
  EXPECT_EQ(g_uiKYNInitModes, 3u);
}

TEST_F(Lifecycle, LegacyEntryAndThreadData) {
  dInitKYN();
  EXPECT_EQ(g_uiKYNInitCounter, 1u);
  EXPECT_EQ(dAllocateKYNDataForThread(dAllocateMaskAll), 1);
  EXPECT_EQ(dAllocateKYNDataForThread(dAllocateFlagBasicData), 1);
  dCleanupKYNAllDataForThread();
  EXPECT_EQ(g_uiKYNInitCounter, 1u);
  dCloseKYN();
  EXPECT_EQ(g_uiKYNInitCounter, 0u);
}

TEST_F(Lifecycle, UseBeforeInitialisationIsFatal) {
  EXPECT_DEATH(dCloseKYN(), "assertion \"g_uiKYNInitCounter != 0\" failed in dCloseKYN\\(\\) \\[kyninit\\]");
  EXPECT_DEATH(dAllocateKYNDataForThread(dAllocateMaskAll),
               "assertion \"g_uiKYNInitCounter != 0\" failed in dAllocateKYNDataForThread\\(\\) \\[kyninit\\]");
  EXPECT_DEATH(dCleanupKYNAllDataForThread(),
               "assertion \"g_uiKYNInitCounter != 0\" failed in dCleanupKYNAllDataForThread\\(\\) \\[kyninit\\]");
}

TEST_F(Lifecycle, CloseAfterFullCloseIsFatal) {
  dInitKYN();
  dCloseKYN();
  EXPECT_DEATH(dCloseKYN(), "dCloseKYN");
}

}  // namespace
