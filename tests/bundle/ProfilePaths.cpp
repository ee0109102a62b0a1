#include "tests/bundle/ProfilePaths.h"

#include <string_view>

#include "os/Paths.h"

namespace bundle {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where a name of a path ends: a separator, the end of the text, or what a report puts after a
// path (a space, a quote, a closing bracket, a comma or a full stop before a space).
bool NameEndsAt(std::string_view text, std::size_t at) {
  if (at == text.size() || IsSeparator(text[at])) return true;
  const char c = text[at];
  if (c == ' ' || c == '"' || c == '\'' || c == ')' || c == ']' || c == '\r' || c == '\n')
    return true;
  const bool lastOrSpaceNext = at + 1 == text.size() || text[at + 1] == ' ';
  return (c == ',' || c == '.' || c == ';' || c == ':') && lastOrSpaceNext;
}

}  // namespace

std::string WithoutProfile(const std::string& text, const std::vector<std::string>& profiles) {
  std::vector<std::string_view> forms;
  for (const std::string& profile : profiles) {
    std::string_view form = profile;
    while (!form.empty() && IsSeparator(form.back())) form.remove_suffix(1);
    // A bare drive ("C:") would hide every path on it.
    if (form.size() > 3) forms.push_back(form);
  }
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool hidden = false;
    for (const std::string_view form : forms) {
      const std::size_t end = at + form.size();
      // The drive letter first: the full comparison only where a path may start.
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      if (lower(text[at]) != lower(form[0])) continue;
      if (end <= text.size() && NameEndsAt(text, end) &&
          os::SameName(std::string_view(text).substr(at, form.size()), form)) {
        out += "%USERPROFILE%";
        at = end;
        hidden = true;
        break;
      }
    }
    if (!hidden) out += text[at++];
  }
  return out;
}

}  // namespace bundle
