#include "os/WaitOut.h"

#include <optional>
#include <thread>
#include <utility>

namespace os::detail {

namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> callEnds;

WaitClock& TestClock() {
  static WaitClock clock;
  return clock;
}
}  // namespace

std::chrono::steady_clock::time_point WaitClockNow() {
  return TestClock().now ? TestClock().now() : std::chrono::steady_clock::now();
}

void WaitPause(std::chrono::milliseconds pause) {
  if (TestClock().pause)
    TestClock().pause(pause);
  else
    std::this_thread::sleep_for(pause);
}

CallBound::CallBound() : outermost_(!callEnds) {
  if (outermost_) callEnds = WaitClockNow() + kPatience;
}

CallBound::~CallBound() {
  if (outermost_) callEnds.reset();
}

std::chrono::steady_clock::time_point WaitsEndAt() {
  return callEnds ? *callEnds : WaitClockNow() + kPatience;
}

}  // namespace os::detail

namespace os {

void SetWaitClock(WaitClock clock) { detail::TestClock() = std::move(clock); }

}  // namespace os
