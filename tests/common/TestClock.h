// A clock for the waits for a holder that the test drives (os::SetWaitClock): no wait sleeps. Each
// pause of a wait moves the clock on by the pause, and lets a holder go at the first pause that
// reaches the moment the test gave it.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace testsupport {

class TestClock {
 public:
  // Takes the place of the real clock from now until its end, starting at the real clock's now.
  TestClock();
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Calls release at the first pause that brings the clock `after` past its start, or further.
  void At(std::chrono::milliseconds after, std::function<void()> release);
  // How far the waits have moved the clock since its start.
  std::chrono::milliseconds Waited() const { return waited_; }

 private:
  struct Release {
    std::chrono::milliseconds after;
    std::function<void()> release;
  };
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds waited_{0};
  std::vector<Release> releases_;
};

}  // namespace testsupport
