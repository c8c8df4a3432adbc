// CPU time, for the tests that bound a cost: a loaded machine stretches the wall clock while a
// test waits for a processor, but not the processor time the work itself takes.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>

namespace vyxtest {

// The processor time this thread has used.
inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The processor time, user and system, of this process's children that have been waited for.
inline std::chrono::microseconds ChildrenCpuTime() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace vyxtest
