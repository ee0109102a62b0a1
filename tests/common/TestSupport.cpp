#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "os/Os.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

fs::path ToFs(const std::string& programPath) {
  std::string native = Native(programPath);
  return fs::path(std::u8string(native.begin(), native.end()));
}

std::string FromFs(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::string Native(const std::string& programPath) {
#ifdef _WIN32
  return programPath;
#else
  std::string s = programPath;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
#endif
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("quillock-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      std::string s = FromFs(candidate);
      std::replace(s.begin(), s.end(), '/', '\\');
      path_ = s + "\\";
      return;
    }
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::path root = ToFs(path_);
  // Read-only entries would stop the removal.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

void WriteFile(const std::string& programPath, const std::string& bytes) {
  std::ofstream out(ToFs(programPath), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << programPath;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& programPath) {
  std::ifstream in(ToFs(programPath), std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << programPath;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& programPath) {
  std::error_code ec;
  return fs::exists(ToFs(programPath), ec);
}

void MakeFolder(const std::string& programPath) {
  std::error_code ec;
  fs::create_directories(ToFs(programPath), ec);
  ASSERT_FALSE(ec) << "cannot create " << programPath << ": " << ec.message();
}

void SetReadOnly(const std::string& programPath, bool readOnly) {
  std::error_code ec;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(ToFs(programPath), write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
  ASSERT_FALSE(ec) << "cannot change permissions of " << programPath << ": " << ec.message();
}

std::uint64_t FileSize(const std::string& programPath) {
  std::error_code ec;
  auto size = fs::file_size(ToFs(programPath), ec);
  EXPECT_FALSE(ec) << programPath;
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string Utf16File(const std::string& utf8, bool bigEndian) {
  std::string bytes;
  auto put = [&bytes, bigEndian](char16_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  put(u'\uFEFF');
  for (char16_t unit : os::Utf8ToUtf16(utf8)) put(unit);
  return bytes;
}

std::string ListFolder(const std::string& programPath) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ToFs(programPath), ec))
    names.push_back(FromFs(entry.path().filename()));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

bool RunningUnprivileged() {
#ifdef _WIN32
  const char* flag = std::getenv("QUILLOCK_UNPRIVILEGED");
  return flag != nullptr && std::string(flag) == "1";
#else
  return geteuid() != 0;
#endif
}

void SetLocalWriteTime(const std::string& programPath, int year, int month, int day, int hour,
                       int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  ASSERT_NE(when, static_cast<std::time_t>(-1));
  std::error_code error;
  fs::last_write_time(
      ToFs(programPath),
      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)), error);
  ASSERT_FALSE(error) << programPath << ": " << error.message();
}

}  // namespace testsupport
