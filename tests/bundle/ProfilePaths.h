// A report that a tester sends carries no user name: a path under the user's profile folder
// (C:\Users\<name>\...) is written as %USERPROFILE%\..., as Windows itself writes such a path,
// and every other path as it is.
#pragma once

#include <string>
#include <vector>

namespace bundle {

// text with every path that starts with one of profiles written from %USERPROFILE% on. profiles
// are the profile folder's full path in each form a path may take (long, short 8.3), with or
// without a final separator; names compare as Windows compares file names. A path only starts
// with the profile when the profile's last name ends there: C:\Users\ab is no part of
// C:\Users\abc\.
std::string WithoutProfile(const std::string& text, const std::vector<std::string>& profiles);

}  // namespace bundle
