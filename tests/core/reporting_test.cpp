// The three reporting channels: installed handlers and the built-in paths to standard error.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <kyn/error.h>

namespace {

// Checks how error, debug and message reports are formatted and what follows each: an error exits
// with status 1, a debug report aborts, a message returns to its caller. Three handlers serve the
// tests: one prints for the death tests to match, one leaves by longjmp and one records the text.
// Handlers stay installed until cleared, so tests that set one in the main process reset it, while
// death tests set theirs in a child process that ends with it.
void printingHandler(int num, const char *msg, va_list ap) {
  std::fprintf(stderr, "handler saw %d: ", num);
  std::vfprintf(stderr, msg, ap);
  std::fprintf(stderr, "\n");
}

TEST(Reporting, HandlersAreStoredAndCleared) {
  // These first checks hold only while no earlier test in the process leaves a handler installed.
  EXPECT_EQ(dGetErrorHandler(), nullptr);
  EXPECT_EQ(dGetDebugHandler(), nullptr);
  EXPECT_EQ(dGetMessageHandler(), nullptr);
  dSetErrorHandler(printingHandler);
  dSetDebugHandler(printingHandler);
  dSetMessageHandler(printingHandler);
  EXPECT_EQ(dGetErrorHandler(), printingHandler);
  EXPECT_EQ(dGetDebugHandler(), printingHandler);
  EXPECT_EQ(dGetMessageHandler(), printingHandler);
  dSetErrorHandler(nullptr);
  dSetDebugHandler(nullptr);
  dSetMessageHandler(nullptr);
  EXPECT_EQ(dGetErrorHandler(), nullptr);
  EXPECT_EQ(dGetDebugHandler(), nullptr);
  EXPECT_EQ(dGetMessageHandler(), nullptr);
}

TEST(ReportingDeath, BuiltInErrorExitsWithStatusOne) {
  EXPECT_EXIT(dError(7, "boom %d in %s", 3, "here"), ::testing::ExitedWithCode(1), "KYN Error 7: boom 3 in here");
}

TEST(ReportingDeath, ErrorExitsAfterAReturningHandler) {
  // The handler prints and returns, and the status must still be 1: returning from it does not
  // cancel the exit.
  EXPECT_EXIT(
      {
        dSetErrorHandler(printingHandler);
        dError(4, "x=%d", 11);
      },
      ::testing::ExitedWithCode(1), "handler saw 4: x=11");
}

TEST(ReportingDeath, BuiltInDebugAborts) {
  // The expected text is a regular expression, so the parentheses of the message are escaped.
  EXPECT_EXIT(dDebug(d_ERR_UASSERT, "Bad argument(s) in %s()", "dBodySetPosition"),
              ::testing::KilledBySignal(SIGABRT), "KYN INTERNAL ERROR 2: Bad argument\\(s\\) in dBodySetPosition\\(\\)");
}

TEST(ReportingDeath, DebugAbortsAfterAReturningHandler) {
  EXPECT_EXIT(
      {
        dSetDebugHandler(printingHandler);
        dDebug(d_ERR_IASSERT, "assertion \"%s\" failed in %s() [%s]", "x", "f", "src");
      },
      ::testing::KilledBySignal(SIGABRT), "handler saw 1: assertion \"x\" failed in f\\(\\) \\[src\\]");
}

// The built-in path formats into a 1000-character buffer: a longer text is cut to 999 characters.
TEST(ReportingDeath, LongDebugTextIsCutTo999Characters) {
  const std::string path = ::testing::TempDir() + "kyn_long_debug.txt";
  const std::string longText(1500, 'x');
  // The child sends its standard error to a file, which lets the parent compare the whole output
  // exactly. If the reopening fails, exit(3) still counts as a death, but the comparison below
  // then fails.
  EXPECT_DEATH(
      {
        if (!std::freopen(path.c_str(), "w", stderr)) std::exit(3);
        dDebug(0, "%s", longText.c_str());
      },
      "");
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  // Of the 1500 characters 999 remain, the buffer's last place being the terminator's. The heading
  // and the final newline come on top of that limit.
  EXPECT_EQ(contents.str(), "\nKYN INTERNAL ERROR 0: " + std::string(999, 'x') + "\n");
  std::remove(path.c_str());
}

// A handler that must survive a failed check leaves dDebug by a non-local jump.
std::jmp_buf debugEscape;
int debugEscapeNum = -1;
void jumpingHandler(int num, const char *, va_list) {
  debugEscapeNum = num;
  // The jump is valid only while the function that called setjmp is still running.
  std::longjmp(debugEscape, 1);
}

TEST(Reporting, DebugHandlerCanEscapeByLongJump) {
  dSetDebugHandler(jumpingHandler);
  // Without volatile, a local changed after setjmp would have an indeterminate value once longjmp
  // returns.
  volatile int reached = 0;
  // setjmp gives 0 on the direct call and 1 after the jump, so the second pass skips the block and
  // goes on to clear the handler.
  if (setjmp(debugEscape) == 0) {
    dDebug(d_ERR_LCP, "trouble");
    reached = 1;
  }
  dSetDebugHandler(nullptr);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(debugEscapeNum, d_ERR_LCP);
}

std::string lastMessage;
int lastMessageNum = -1;
void recordingHandler(int num, const char *msg, va_list ap) {
  char text[256];
  // The text is formatted here because the argument list is valid only during the call; anything
  // beyond 255 characters would be cut.
  std::vsnprintf(text, sizeof text, msg, ap);
  lastMessage = text;
  lastMessageNum = num;
}

TEST(Reporting, MessageHandlerReceivesTheReportAndTheCallerContinues) {
  dSetMessageHandler(recordingHandler);
  ::testing::internal::CaptureStderr();
  dMessage(d_ERR_UASSERT, "mass must be > 0 in %s() File %s Line %d", "dMassCheck", "mass", 42);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The handler is cleared before the checks, so a failing one cannot leave it installed for later
  // tests.
  dSetMessageHandler(nullptr);
  EXPECT_EQ(lastMessageNum, d_ERR_UASSERT);
  EXPECT_EQ(lastMessage, "mass must be > 0 in dMassCheck() File mass Line 42");
  EXPECT_EQ(printed, "");  // an installed handler replaces the built-in output
}

TEST(Reporting, BuiltInMessageOutput) {
  ::testing::internal::CaptureStderr();
  dMessage(3, "solver %s after %d", "gave up", 12);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nKYN Message 3: solver gave up after 12\n");
  ::testing::internal::CaptureStderr();
  // Number 0 drops the number from the heading, giving "KYN Message:" where 3 gave "KYN Message
  // 3:". The debug channel does print its 0.
  dMessage(0, "warning: destroying world containing grouped joints");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\nKYN Message: warning: destroying world containing grouped joints\n");
}

}  // namespace
