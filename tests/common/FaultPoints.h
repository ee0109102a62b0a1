// Every fault point of an operation, one after the other: the operation runs once for each call
// that it makes of the fault hook (os::SetFaultHook), first with its first call failing, then with
// its second, and so on, until a run makes fewer calls than the number that was to fail. That run
// met no fault, and the operation must have completed in it. A step that the operation gains later
// is failed too: there is no list of steps to keep up to date, and no count of them to pin.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/Os.h"

namespace testsupport {

// One call of the fault hook.
struct HookedCall {
  os::FileOperation operation;
  std::string path;
};

// "Write of <path>", for messages.
std::string Describe(const HookedCall& call);

// How long a fault lasts: the one call fails (an error of a moment), or that call and every one
// after it (a disk or a share that is gone for good).
enum class Lasting { OneCall, FromThenOn };
// Both, for a test that runs its loop either way; and each for a trace.
inline constexpr Lasting kEveryLasting[] = {Lasting::OneCall, Lasting::FromThenOn};
std::string Describe(Lasting lasting);

// What one run met.
struct FaultRun {
  std::size_t failing = 0;        // the number (from 1) of the hooked call that failed first
  HookedCall call;                // that call
  std::vector<HookedCall> calls;  // every hooked call of the run, in order
  // The error that the operation ended with; nullopt where it completed in spite of the fault.
  std::optional<os::FileError> error;
};

struct FaultLoop {
  Lasting lasting = Lasting::OneCall;
  // Lays the files out afresh before each run.
  std::function<void()> prepare;
  // The operation under test. It may throw os::FileError; anything else it throws ends the test.
  std::function<void()> operation;
  // Called after each run that met its fault, with what the run met.
  std::function<void(const FaultRun&)> check;
  // Asked first for every call, uncounted: true fails that call as well (a fixture's rule that
  // nothing else may be written, say).
  std::function<bool(os::FileOperation, const std::string&)> alsoFails;
};

// Runs the loop and returns the calls of the run that met no fault, for the caller to check what
// the completed operation left. Stops early (the test has failed) where check fails fatally, or
// where a run reaches its fault but the next run never ends up with fewer calls. The fault hook
// is cleared at the end.
std::vector<HookedCall> ForEveryFaultPoint(const FaultLoop& loop);

}  // namespace testsupport
