// What one test program reported: its counts and, for each failure and skip, the test's name and
// the message GoogleTest gave.
#pragma once

#include <string>
#include <vector>

namespace bundle {

struct TestNote {
  std::string test;  // "Suite.Name"
  std::string message;
};

struct SuiteResult {
  std::string name;  // the program, without ".exe"
  int passed = 0, failed = 0, skipped = 0;
  std::vector<TestNote> failures, skips;
  // Set by the runner: why the program's own results are missing or cannot be trusted (it could
  // not start, crashed, wrote none), counted as one more failure; and how long it ran.
  std::string trouble, output;
  double seconds = 0;
};

// Reads the report that --gtest_output=xml writes. A report that cannot be read leaves the counts
// at zero: the caller counts the program itself as failed then.
SuiteResult ReadGtestXml(const std::string& name, const std::string& xml);

}  // namespace bundle
