// Path forms on POSIX, where the system resolves every path itself and names differ by case.
#include "os/Paths.h"

namespace os::detail {

std::string FullLongPath(const std::string& path) { return path; }

bool SameFileName(std::string_view a, std::string_view b) { return a == b; }

std::string SystemPath(const std::string& path) {
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

}  // namespace os::detail
