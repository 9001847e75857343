// Stopwatches against known sleeps, and the timer report's slots, shares and limits.

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kyn/kyn.h>

namespace {

void sleepSeconds(double s) {
  timespec t;
  t.tv_sec = time_t(s);
  t.tv_nsec = long((s - double(t.tv_sec)) * 1e9);
  while (nanosleep(&t, &t) != 0) {
  }
}

// The report written to a temporary stream.
std::string report(int average) {
  FILE *f = std::tmpfile();
  dTimerReport(f, average);
  std::string text;
  std::rewind(f);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(Stopwatch, MeasuresAKnownSleepWithinTheResolution) {
  EXPECT_GT(dTimerTicksPerSecond(), 0);
  EXPECT_DOUBLE_EQ(dTimerResolution(), 1 / dTimerTicksPerSecond());
  dStopwatch s;
  dStopwatchReset(&s);
  EXPECT_EQ(dStopwatchTime(&s), 0);
  const double sleep = 0.02;
  dStopwatchStart(&s);
  sleepSeconds(sleep);
  dStopwatchStop(&s);
  // A sleep lasts at least as long as asked; the watch may be one tick short at either end.
  const double once = dStopwatchTime(&s);
  EXPECT_GE(once, sleep - 2 * dTimerResolution());
  EXPECT_LT(once, sleep + 0.05);
  // A second run adds to the first; a reset clears both.
  dStopwatchStart(&s);
  sleepSeconds(sleep);
  dStopwatchStop(&s);
  EXPECT_GE(dStopwatchTime(&s), once + sleep - 2 * dTimerResolution());
  dStopwatchReset(&s);
  EXPECT_EQ(dStopwatchTime(&s), 0);
  EXPECT_EQ(s.cc[0], 0u);
  EXPECT_EQ(s.cc[1], 0u);
}

TEST(TimerReport, ListsEverySlotWithItsShare) {
  dTimerStart("collide");
  sleepSeconds(0.01);
  dTimerNow("step");
  sleepSeconds(0.03);
  dTimerNow("render");
  dTimerEnd();
  const std::string text = report(1);
  // Header with the counter's resolution: 1 ns for a nanosecond counter.
  char header[128];
  const double res = dTimerResolution();
  ASSERT_LT(res, 1e-6);
  std::snprintf(header, sizeof header, "\nTimer Report (%.2f ns resolution)\n------------\n", res * 1e9);
  EXPECT_EQ(text.compare(0, std::strlen(header), header), 0) << text;

  // One line per event, labels padded to the longest; the shares of the phases add up to 100 %.
  const char *labels[] = {"collide", "step   ", "render ", "TOTAL  "};
  size_t pos = std::strlen(header);
  double shares = 0, ms[4], pct[4];
  for (int i = 0; i < 4; ++i) {
    const size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    ASSERT_EQ(line.compare(0, 7, labels[i]), 0) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + 8, "%lfms %lf%%", &ms[i], &pct[i]), 2) << line;
    EXPECT_EQ(line.find("(avg") != std::string::npos, i < 3) << line;
    if (i < 3) shares += pct[i];
    pos = end + 1;
  }
  EXPECT_EQ(text.substr(pos), "\n");
  EXPECT_NEAR(shares, 100, 0.03);
  EXPECT_EQ(pct[3], 100);
  EXPECT_GE(ms[0], 10 - 0.01);
  EXPECT_GE(ms[1], 30 - 0.01);
  // The report rounds milliseconds to 0.005 and shares to 0.005 %: the checks allow for that rounding alone.
  EXPECT_NEAR(ms[3], ms[0] + ms[1] + ms[2], 4 * 0.005 + 1e-9);
  const double ratio = ms[1] / ms[3] * 100;
  EXPECT_NEAR(pct[1], ratio, ratio * (0.005 / ms[1] + 0.005 / ms[3]) + 0.005 + 1e-9);
}

TEST(TimerReport, StartAloneGivesOneFullLineAndEventsStopAtAHundred) {
  dTimerStart("only");
  std::string text = report(0);
  EXPECT_NE(text.find("only    0.00ms 100.00%\n\n"), std::string::npos) << text;

  dTimerStart("e");
  for (int i = 0; i < 120; ++i) dTimerNow("e");
  dTimerEnd();  // ignored: the run is full
  text = report(0);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4 + 100) << text;  // blank, header, rule, 100 events, final blank
  EXPECT_EQ(text.find("TOTAL"), std::string::npos);
}

}  // namespace
