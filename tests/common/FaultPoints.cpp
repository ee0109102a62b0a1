#include "tests/common/FaultPoints.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

const char* NameOf(os::FileOperation operation) {
  switch (operation) {
    case os::FileOperation::Read:
      return "Read";
    case os::FileOperation::Write:
      return "Write";
    case os::FileOperation::Flush:
      return "Flush";
    case os::FileOperation::Close:
      return "Close";
    case os::FileOperation::Probe:
      return "Probe";
    case os::FileOperation::Replace:
      return "Replace";
    case os::FileOperation::Rename:
      return "Rename";
  }
  return "?";
}

// A bound far beyond any operation of the program, so that a loop that never completes ends.
constexpr std::size_t kMostCalls = 100000;

}  // namespace

std::string Describe(const HookedCall& call) {
  return std::string(NameOf(call.operation)) + " of " + call.path;
}

std::string Describe(Lasting lasting) {
  return lasting == Lasting::OneCall ? "one call fails" : "a call and every later one fail";
}

std::vector<HookedCall> ForEveryFaultPoint(const FaultLoop& loop) {
  struct ClearHook {
    ~ClearHook() { os::SetFaultHook(nullptr); }
  } clear;
  for (std::size_t failing = 1; failing <= kMostCalls; ++failing) {
    os::SetFaultHook(nullptr);
    if (loop.prepare) loop.prepare();
    FaultRun run;
    run.failing = failing;
    os::SetFaultHook([&](os::FileOperation operation, const std::string& path) {
      if (loop.alsoFails && loop.alsoFails(operation, path)) return true;
      run.calls.push_back({operation, path});
      const std::size_t number = run.calls.size();
      if (number == failing) run.call = run.calls.back();
      return number == failing || (loop.lasting == Lasting::FromThenOn && number > failing);
    });
    try {
      loop.operation();
    } catch (const os::FileError& e) {
      run.error = e;
    }
    os::SetFaultHook(nullptr);
    if (run.calls.size() < failing) {
      // No call failed: the operation ran as it does without a fault.
      if (run.error) ADD_FAILURE() << "without a fault the operation failed: " << run.error->what();
      return run.calls;
    }
    SCOPED_TRACE(Describe(loop.lasting) + ": call " + std::to_string(failing) + " of " +
                 std::to_string(run.calls.size()) + ", " + Describe(run.call));
    if (loop.check) loop.check(run);
    if (::testing::Test::HasFatalFailure()) return {};
  }
  ADD_FAILURE() << "the operation made more than " << kMostCalls << " calls in every run";
  return {};
}

}  // namespace testsupport
