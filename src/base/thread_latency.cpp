#include "base/thread_latency.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vesk {
namespace {

// The kernel's struct sched_attr (first version); glibc does not declare it.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the fair class: the requested slice in nanoseconds
  std::uint64_t deadline;
  std::uint64_t period;
};

constexpr std::uint64_t kKeepPolicy = 0x08;  // SCHED_FLAG_KEEP_POLICY
// Far below the 3 ms default, yet a tick of polling fits in it many times.
constexpr std::uint64_t kSliceNanoseconds = 300'000;

}  // namespace

void requestShortTimeSlice() {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  // The nice value is part of the request: pass the current one so it stays.
  SchedAttr attr{sizeof(SchedAttr), 0, kKeepPolicy, nice, 0, kSliceNanoseconds, 0, 0};
  ::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

void lowerThreadPriority(int steps) {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, thread, nice + steps);
}

}  // namespace vesk
