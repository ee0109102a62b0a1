#include "tests/common/TestClock.h"

#include <utility>

#include "os/Os.h"

namespace testsupport {

TestClock::TestClock() : start_(std::chrono::steady_clock::now()) {
  os::SetWaitClock({[this] { return start_ + waited_; },
                    [this](std::chrono::milliseconds pause) {
                      waited_ += pause;
                      for (Release& r : releases_) {
                        if (r.release && r.after <= waited_) std::exchange(r.release, nullptr)();
                      }
                    }});
}

TestClock::~TestClock() { os::SetWaitClock({}); }

void TestClock::At(std::chrono::milliseconds after, std::function<void()> release) {
  releases_.push_back({after, std::move(release)});
}

}  // namespace testsupport
