// The one wait-out helper. Another program (a scanner, an indexer, a sync client, an editor reading
// the file) may hold a file for a moment in a way that conflicts with a read, a write, a rename or
// a replace. Such a conflict is waited out before it counts, for every file of the program, the
// settings and the record files alike.
//
// The bound is about a second for a whole public call of the OS layer (os/Os.h): the call puts a
// CallBound at its top, and every wait of it, however many steps the call takes, ends by the same
// moment. A call made an hour after the program started waits as one made at once; a wait outside
// any call has a second of its own.
#pragma once

#include <chrono>

#include "os/SystemErrors.h"

namespace os::detail {

inline constexpr std::chrono::milliseconds kPatience{1000};

// Sets the bound of the waits for the call on this thread that it starts, unless a call that
// started earlier on this thread is still running (then that call's bound holds).
class CallBound {
 public:
  CallBound();
  ~CallBound();
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

 private:
  bool outermost_;
};

// When the waits of the running call end.
std::chrono::steady_clock::time_point WaitsEndAt();

// The clock of the waits and their pause between two attempts: steady_clock and a sleep, unless a
// test set its own (os::SetWaitClock).
std::chrono::steady_clock::time_point WaitClockNow();
void WaitPause(std::chrono::milliseconds pause);

// Makes the attempt until it is not held or the bound is reached: attempt() returns 0 or its error
// code, held(code) tells whether that code means a holder in the way.
template <class Attempt, class Held>
auto WaitingOutHolders(Attempt attempt, Held held) -> decltype(attempt()) {
  constexpr std::chrono::milliseconds kPause{20};
  const auto deadline = WaitsEndAt();
  for (;;) {
    const auto code = attempt();
    if (!held(code) || WaitClockNow() >= deadline) return code;
    WaitPause(kPause);
  }
}

// The same where held is HeldByAnotherProgram, or alsoHeld: one more code that means "held" for
// this call.
template <class Attempt>
auto WaitingOutHolders(Attempt attempt, long alsoHeld = 0) -> decltype(attempt()) {
  return WaitingOutHolders(attempt, [alsoHeld](auto code) {
    const auto error = static_cast<long>(code);
    return error != 0 && (HeldByAnotherProgram(error) || error == alsoHeld);
  });
}

}  // namespace os::detail
