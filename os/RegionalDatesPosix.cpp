// Regional date text on POSIX: the C library's current LC_TIME locale.
#include <ctime>
#include <string>

#include "os/Os.h"

namespace os {

std::string LongDateText(const LocalDateTime& t) {
  // Weekday and month names come from the process's current LC_TIME locale.
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_wday = t.dayOfWeek;
  char names[128];
  const std::size_t n = std::strftime(names, sizeof names, "%A, %B ", &tm);
  return std::string(names, n) + std::to_string(t.day) + ", " + std::to_string(t.year);
}

std::string TimeSeparator() { return ":"; }

}  // namespace os
