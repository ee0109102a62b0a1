// The user's regional date text on Windows.
#include "os/Os.h"
#include "os/Win32.h"

namespace os {

using win32::Narrow;

// Asks the system twice, first for the length and then for the text; if either call fails, control
// falls through to the plain numeric date.
std::string LongDateText(const LocalDateTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wDayOfWeek = static_cast<WORD>(t.dayOfWeek);
  const int needed =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, nullptr, 0, nullptr);
  if (needed > 0) {
    // needed counts the terminating null, so a text of 10 units gives 11 here.
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    const int written = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_LONGDATE, &st, nullptr,
                                        text.data(), needed, nullptr);
    if (written > 0) {
      text.resize(static_cast<std::size_t>(written - 1));  // without the terminator
      return Narrow(text);
    }
  }
  // Unpadded, so 5 March 2024 gives "2024/3/5".
  return std::to_string(t.year) + "/" + std::to_string(t.month) + "/" + std::to_string(t.day);
}

std::string TimeSeparator() {
  wchar_t buffer[16];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buffer,
                                static_cast<int>(std::size(buffer)));
  // n counts the terminator: 0 is a failure (a too small buffer included), 1 an empty separator.
  if (n <= 1) return ":";
  return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace os
