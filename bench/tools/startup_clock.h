#pragma once
// Start-up figures measured from the moment the kernel created this process,
// not from main(): loading Qt and WebEngine happens before main and counts too.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace startupclock {

inline int64_t Nanoseconds(clockid_t id) {
  timespec ts {};
  ::clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// starttime (field 22 of /proc/self/stat) is in clock ticks of the boot-time
// clock, so it is only as fine as one tick (10 ms at 100 Hz); -1 when unreadable.
inline int64_t ProcessStartBoottimeNs() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buffer[1024];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // The command name may hold spaces and brackets; the fields start after the last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return -1;
  p += 2;  // ") " then field 3
  for (int field = 3; field < 22 && *p; ++p) {
    if (*p == ' ') ++field;
  }
  const long long ticks = std::strtoll(p, nullptr, 10);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0 || hz <= 0) return -1;
  return ticks * (1000000000 / hz);
}

class Clock {
 public:
  // Call first thing in main.
  Clock() : mainMono_(Nanoseconds(CLOCK_MONOTONIC)) {
    const int64_t bootNow = Nanoseconds(CLOCK_BOOTTIME);
    const int64_t start = ProcessStartBoottimeNs();
    beforeMainNs_ = start < 0 ? 0 : bootNow - start;
    if (beforeMainNs_ < 0) beforeMainNs_ = 0;
  }
  // Time from the process's creation to now, in milliseconds.
  double SinceStartMs() const { return (SinceMainNs() + beforeMainNs_) / 1e6; }
  double SinceMainMs() const { return SinceMainNs() / 1e6; }
  double BeforeMainMs() const { return beforeMainNs_ / 1e6; }

 private:
  int64_t SinceMainNs() const { return Nanoseconds(CLOCK_MONOTONIC) - mainMono_; }
  int64_t mainMono_;
  int64_t beforeMainNs_;
};

inline long PeakRssKib() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One line for the comparison script: key=value pairs.
// ready_mono_ns lets a parent that noted CLOCK_MONOTONIC before fork() time
// the whole launch exactly, without the tick grain of starttime.
inline void Report(const char* who, const Clock& clock, double shownMs, double loadedMs, int64_t readyMonoNs,
                   bool ok) {
  std::printf("%s ok=%d before_main_ms=%.1f shown_ms=%.1f loaded_ms=%.1f ready_mono_ns=%lld maxrss_kib=%ld\n",
              who, ok ? 1 : 0, clock.BeforeMainMs(), shownMs, loadedMs, static_cast<long long>(readyMonoNs),
              PeakRssKib());
  std::fflush(stdout);
}

}  // namespace startupclock
