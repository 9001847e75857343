// Stopwatches and the event timer with its report, on the monotonic clock counted in nanoseconds.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <kyn/timer.h>

namespace {

// recordEvent ignores events once this many are stored, so num never passes the end of the array
// and the first hundred stay valid.
constexpr int kMaxEvents = 100;

uint64_t counterNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// A counter value kept as two words, low word first.
void storeCounter(unsigned long cc[2], uint64_t value) {
  // Each word carries 32 bits whatever the width of unsigned long. For example, 5000000000 is
  // stored as 705032704 in the low word and 1 in the high word.
  cc[0] = (unsigned long)(value & 0xffffffffu);
  cc[1] = (unsigned long)(value >> 32);
}

uint64_t loadCounter(const unsigned long cc[2]) { return (uint64_t(cc[1] & 0xffffffffu) << 32) | (cc[0] & 0xffffffffu); }

double ticksBetween(const unsigned long from[2], const unsigned long to[2]) {
  // The difference is taken unsigned and then read as signed, so a start later than the end gives
  // a small negative count instead of a huge positive one.
  return double(int64_t(loadCounter(to) - loadCounter(from)));
}

struct TimerEvent {
  unsigned long cc[2];
  double total_t;  // ticks of this slot's interval, summed over all reports
  double total_p;  // its percentages, summed likewise
  int count;       // reports that added to the sums
  // Only the pointer is stored, so the string must stay valid until the last dTimerReport that
  // prints it.
  const char *description;
};

int num = 0;
TimerEvent event[kMaxEvents];
bool slotsCleared = false;

void recordEvent(const char *description) {
  if (num >= kMaxEvents) return;
  storeCounter(event[num].cc, counterNow());
  event[num].description = description;
  ++num;
}

}  // namespace

extern "C" {

double dTimerTicksPerSecond(void) {
  // The counter counts nanoseconds; the value is cached once as the frequency of the counter.
  static const double frequency = 1e9;
  return frequency;
}

double dTimerResolution(void) { return 1.0 / dTimerTicksPerSecond(); }

void dStopwatchReset(dStopwatch *s) {
  s->time = 0;
  s->cc[0] = 0;
  s->cc[1] = 0;
}

void dStopwatchStart(dStopwatch *s) { storeCounter(s->cc, counterNow()); }

void dStopwatchStop(dStopwatch *s) {
  unsigned long now[2];
  storeCounter(now, counterNow());
  // Elapsed time is added to the sum, so start/stop pairs accumulate until dStopwatchReset. The
  // start value is left in place, so each stop needs its own start before it.
  s->time += ticksBetween(s->cc, now);
}

double dStopwatchTime(dStopwatch *s) { return s->time / dTimerTicksPerSecond(); }

void dTimerStart(const char *description) {
  if (!slotsCleared) {
    for (TimerEvent &e : event) {
      e.total_t = 0;
      e.total_p = 0;
      e.count = 0;
    }
    slotsCleared = true;
  }
  // Only the event count is rewound. The sums stay with their slot index, so averages make sense
  // when every run records the same events in the same order.
  num = 0;
  recordEvent(description);
}

void dTimerNow(const char *description) { recordEvent(description); }

void dTimerEnd(void) { recordEvent("TOTAL"); }

void dTimerReport(FILE *fout, int average) {
  double res = dTimerResolution();
  std::fprintf(fout, "\nTimer Report (");
  // The limit lies just under 1 so that rounding in the multiplications cannot push a value into
  // the next unit. A resolution of 1e-9 s passes through m and u and prints as "1.00 ns".
  if (res >= 0.999999) {
    std::fprintf(fout, "%.2f ", res);
  } else {
    char unit = 'm';
    res *= 1000;
    if (res < 0.999999) {
      res *= 1000;
      unit = 'u';
      if (res < 0.999999) {
        res *= 1000;
        unit = 'n';
      }
    }
    std::fprintf(fout, "%.2f %c", res, unit);
  }
  std::fprintf(fout, "s resolution)\n------------\n");
  if (num < 1) return;

  const double tick = dTimerResolution();
  int width = 0;
  for (int i = 0; i < num; ++i) {
    const int len = event[i].description ? int(std::strlen(event[i].description)) : 0;
    if (len > width) width = len;
  }
  double total = ticksBetween(event[0].cc, event[num - 1].cc);
  // A single event, or events with equal times, would otherwise make the percentages divide by
  // zero.
  if (total <= 0) total = 1;

  // Slot i owns the time from event i to event i + 1, so the last event gets no sum. This pass
  // comes before printing so that the averages include the current run; each further report adds
  // the intervals again.
  for (int i = 0; i + 1 < num; ++i) {
    const double t = ticksBetween(event[i].cc, event[i + 1].cc);
    event[i].count++;
    event[i].total_t += t;
    event[i].total_p += t / total * 100.0;
  }

  for (int i = 0; i < num; ++i) {
    const char *label = event[i].description ? event[i].description : "";
    double t, p;
    if (i + 1 < num) {
      t = ticksBetween(event[i].cc, event[i + 1].cc);
      p = t / total * 100.0;
    } else {
      t = total;
      p = 100.0;
    }
    std::fprintf(fout, "%-*s %7.2fms %6.2f%%", width, label, t * tick * 1000.0, p);
    if (average && i + 1 < num)
      std::fprintf(fout, "  (avg %7.2fms %6.2f%%)", event[i].total_t / event[i].count * tick * 1000.0,
                   event[i].total_p / event[i].count);
    std::fprintf(fout, "\n");
  }
  std::fprintf(fout, "\n");
}

}  // extern "C"
