#include "os/TemporaryFiles.h"

#include <atomic>
#include <charconv>
#include <cstdint>

#include "os/FileErrors.h"
#include "os/Paths.h"

namespace os::detail {

namespace {

// A whole number of at most 32 bits, as a writer writes its process id and its counter.
std::optional<std::uint32_t> NumberOf(std::string_view digits) {
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::string WithFreshNumber(const std::function<bool(const std::string& number)>& create,
                            const std::string& shown) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string number = std::to_string(ThisProcessId()) + "-" + std::to_string(counter++);
    if (create(number)) return number;
  }
  throw FileError(
      FileError::Kind::Other, 0, shown,
      DescribeFailure("Cannot write", shown, "no free name for a temporary file beside it", 0));
}

std::optional<Leftover> LeftoverOf(std::string_view name, std::string_view target) {
  // The last marker: what follows it holds no '.'.
  const std::size_t complete = name.rfind(kComplete), writing = name.rfind(kBeingWritten);
  std::size_t marker = complete;
  if (marker == std::string_view::npos || (writing != std::string_view::npos && writing > marker))
    marker = writing;
  if (marker == std::string_view::npos || !SameFileName(name.substr(0, marker), target))
    return std::nullopt;
  const std::string_view rest = name.substr(marker + kComplete.size());  // both are as long
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> writer = NumberOf(rest.substr(0, dash));
  if (!writer || !NumberOf(rest.substr(dash + 1))) return std::nullopt;
  return Leftover{*writer, marker == complete};
}

std::vector<FolderEntry> FilesThatMayBeLeftoversOf(const std::string& folder,
                                                   const std::string& target) {
  return FilesThatMayStartWith(folder, target + ".");
}

bool Abandoned(const FolderEntry& entry, const Leftover& left) {
  constexpr std::chrono::minutes kAbandonedAfter{1};
  return entry.sinceWrite >= kAbandonedAfter || !ProcessRunning(left.writer);
}

void RemoveAbandonedLeftovers(const std::string& folder, const std::string& target,
                              bool keepComplete) {
  for (const FolderEntry& entry : FilesThatMayBeLeftoversOf(folder, target)) {
    const std::optional<Leftover> left = LeftoverOf(entry.name, target);
    if (!left || (left->complete && keepComplete)) continue;
    if (Abandoned(entry, *left)) RemoveUnchecked(folder + entry.name);
  }
}

}  // namespace os::detail
