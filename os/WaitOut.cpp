#include "os/WaitOut.h"

#include <optional>

namespace os::detail {

namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> callEnds;
}  // namespace

CallBound::CallBound() : outermost_(!callEnds) {
  if (outermost_) callEnds = std::chrono::steady_clock::now() + kPatience;
}

CallBound::~CallBound() {
  if (outermost_) callEnds.reset();
}

std::chrono::steady_clock::time_point WaitsEndAt() {
  return callEnds ? *callEnds : std::chrono::steady_clock::now() + kPatience;
}

}  // namespace os::detail
