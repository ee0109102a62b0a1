#include "tests/e2e/GameFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "sample/SampleGame.h"
#include "tests/common/TestSupport.h"

namespace e2e {

namespace {

constexpr std::size_t kRecordSize = 32;
constexpr std::size_t kNameSize = 12;
constexpr int kRecords = 1024;
const char kMark[] = "\x8E\x6B";

bool IsDrivePath(const std::string& path) { return path.size() >= 3 && path[1] == ':'; }

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string NameAt(const std::string& file, int record) {
  return file.substr(static_cast<std::size_t>(record) * kRecordSize, kNameSize);
}

void PutName(std::string& file, int record, const std::string& name) {
  ASSERT_EQ(name.size(), kNameSize);
  file.replace(static_cast<std::size_t>(record) * kRecordSize, kNameSize, name);
}

template <class F>
bool WaitUntil(F done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Calls visit(name, isFolder) for every entry of folder (ends in "\").
template <class F>
void ForEachEntry(const std::string& folder, F visit) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((LongForm(folder) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list " << folder << ": error " << GetLastError();
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void SnapshotInto(const std::string& folder, const std::string& below,
                  std::map<std::string, std::string>& files) {
  ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
    if (isFolder)
      SnapshotInto(folder + name + "\\", below + name + "\\", files);
    else
      files[below + name] = ReadAnyFile(folder + name);
  });
}

}  // namespace

std::wstring LongForm(const std::string& path) {
  // Only full drive paths take the prefix; Windows reads what follows it literally.
  return IsDrivePath(path) ? L"\\\\?\\" + Wide(path) : Wide(path);
}

std::string ReadAnyFile(const std::string& path) {
  HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot read " << path << ": error " << GetLastError();
    return {};
  }
  std::string bytes;
  char block[64 * 1024];
  DWORD done = 0;
  while (ReadFile(h, block, sizeof block, &done, nullptr) && done > 0) bytes.append(block, done);
  CloseHandle(h);
  return bytes;
}

void WriteAnyFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot write " << path << ": error " << GetLastError();
  DWORD done = 0;
  const BOOL written = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(written && done == bytes.size()) << "cannot write " << path;
}

void MakeFolders(const std::string& folder) {
  for (std::size_t cut = folder.find('\\', 3); cut != std::string::npos;
       cut = folder.find('\\', cut + 1)) {
    if (!CreateDirectoryW(LongForm(folder.substr(0, cut)).c_str(), nullptr)) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
          << "cannot create " << folder.substr(0, cut);
    }
  }
}

void CopyTree(const std::string& from, const std::string& to) {
  MakeFolders(to);
  ForEachEntry(from, [&](const std::string& name, bool isFolder) {
    if (isFolder) {
      CopyTree(from + name + "\\", to + name + "\\");
    } else if (!CopyFileW(LongForm(from + name).c_str(), LongForm(to + name).c_str(), FALSE)) {
      ADD_FAILURE() << "cannot copy " << from + name << " to " << to + name << ": error "
                    << GetLastError();
    }
  });
}

void RemoveTree(const std::string& folder) {
  ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
    if (isFolder)
      RemoveTree(folder + name + "\\");
    else
      DeleteFileW(LongForm(folder + name).c_str());
  });
  RemoveDirectoryW(LongForm(folder.substr(0, folder.size() - 1)).c_str());
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  SnapshotInto(folder, "", files);
  return files;
}

std::string ChangedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> all = before;
  all.insert(after.begin(), after.end());
  std::string changed;
  for (const auto& [name, bytes] : all) {
    auto a = before.find(name), b = after.find(name);
    if (a != before.end() && b != after.end() && a->second == b->second) continue;
    changed += (changed.empty() ? "" : ", ") + name;
  }
  return changed;
}

void WriteGame(const std::string& game) {
  // The generator writes through the standard library, which stops at MAX_PATH: it writes into a
  // short folder, and the copy reaches any length.
  testsupport::TempFolder scratch;
  sample::WriteSampleGame(scratch.Path());
  CopyTree(scratch.Path(), game);

  std::string scenario = ReadAnyFile(game + "DB\\BUSYO.BIN");
  std::string save = ReadAnyFile(game + "D3\\BUSYO.BIN");
  const auto protectedNames = ProtectedNamesIn(ReadAnyFile(game + "DB\\RBNAM.BIN"));
  ASSERT_GE(protectedNames.size(), 3u);
  using namespace std::string_literals;
  PutName(scenario, 2, "ABCDEF GHIJK");         // a tail of five bytes: the mark's 0x6B is cut
  PutName(scenario, 3, "ABCDEF G\0H  "s);       // a zero byte inside the tail stays
  PutName(scenario, 4, std::string(12, '\0'));  // no space at byte 6
  PutName(scenario, 5, "AB\0CDEFGHIJK"s);
  PutName(save, 5, "AB\0ZZZZZZZZZ"s);  // equal only up to the zero byte
  PutName(save, 10, NameAt(scenario, 10));
  PutName(save, 11, protectedNames[0]);
  PutName(save, 12, protectedNames[1]);
  std::string almost = protectedNames[2];
  almost[11] = static_cast<char>(almost[11] ^ 0x01);
  PutName(save, 13, almost);  // differs from a protected name in its last byte only
  WriteAnyFile(game + "DB\\BUSYO.BIN", scenario);
  WriteAnyFile(game + "D3\\BUSYO.BIN", save);
}

std::vector<std::string> ProtectedNamesIn(const std::string& rbnam) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at + kRecordSize <= rbnam.size(); at += kRecordSize)
    names.push_back(rbnam.substr(at + 18, kNameSize));
  return names;
}

std::string RewrittenName(const std::string& s) {
  std::string name;
  if (s[6] == ' ') {
    std::string tail = s.substr(6, 6);
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!tail.empty() && blank(tail.back())) tail.pop_back();
    while (!tail.empty() && blank(tail.front())) tail.erase(0, 1);
    tail += kMark;
    if (tail.size() < 6) tail.insert(0, 6 - tail.size(), ' ');
    name = s.substr(0, 6) + tail;
  } else {
    name = s.substr(0, 9) + kMark;
  }
  name.resize(kNameSize, '\0');
  return name;
}

Rewrite ExpectedRewrite(const std::string& scenario, const std::string& save,
                        const std::vector<std::string>& protectedNames) {
  Rewrite out;
  out.bytes = save;
  for (int i = 0; i < kRecords; ++i) {
    const std::string s = NameAt(scenario, i);
    const std::string v = NameAt(save, i);
    if (v == s) {
      ++out.equal;
    } else if (std::find(protectedNames.begin(), protectedNames.end(), v) != protectedNames.end()) {
      ++out.protected_;
    } else {
      PutName(out.bytes, i, RewrittenName(s));
      ++out.rewritten;
    }
  }
  return out;
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  if (expected.size() != actual.size())
    return "size " + std::to_string(actual.size()) + ", expected " +
           std::to_string(expected.size());
  std::size_t at = 0;
  while (expected[at] == actual[at]) ++at;
  char text[96];
  std::snprintf(text, sizeof text, "record %zu, byte %zu: expected %02X, found %02X",
                at / kRecordSize, at % kRecordSize, static_cast<unsigned char>(expected[at]),
                static_cast<unsigned char>(actual[at]));
  return text;
}

std::string DatedLabel(const std::string& code, const std::string& systemBin) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SYSTEMTIME utc{}, local{};
  if (!GetFileAttributesExW(LongForm(systemBin).c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    ADD_FAILURE() << "cannot read the time of " << systemBin;
    return {};
  }
  wchar_t date[256] = {};
  wchar_t separator[16] = {};
  EXPECT_GT(
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_LONGDATE, &local, nullptr, date, 256, nullptr),
      0);
  EXPECT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 16), 0);
  return code + "  " + Narrow(date) + " " + TwoDigits(local.wHour) + Narrow(separator) +
         TwoDigits(local.wMinute);
}

std::map<std::string, std::string> SampleLabels(const std::string& game) {
  std::map<std::string, std::string> labels;
  for (const char* code : {"DA", "DB", "DC", "DD", "DE"}) labels[code] = code;
  for (const char* code : {"DF", "DG", "DN", "D2", "D4", "D6", "D7"})
    labels[code] = std::string(code) + "  ---";
  for (const char* code : {"D0", "D1", "D3", "D5"})
    labels[code] = DatedLabel(code, game + code + "\\SYSTEM.BIN");
  return labels;
}

std::map<std::string, std::string> LabelsOf(HWND window) {
  std::map<std::string, std::string> labels;
  for (const Control& c : ChildrenOf(window))
    if (c.IsRadio()) labels[c.text.substr(0, 2)] = c.text;
  return labels;
}

Session::Session(std::unique_ptr<Program> program) : program_(std::move(program)) {
  window_ = program_->WaitMainWindow();
  if (!window_) ADD_FAILURE() << "the main window did not open";
}

void Session::Select(const std::string& code) {
  for (const Control& c : ChildrenOf(window_)) {
    if (c.IsRadio() && c.text.rfind(code, 0) == 0) {
      ClickRadio(c.hwnd);
      EXPECT_TRUE(c.Checked()) << code;
      return;
    }
  }
  ADD_FAILURE() << "no item " << code;
}

std::optional<Box> Session::Run(const std::string& scenario, const std::string& slot) {
  Select(scenario);
  Select(slot);
  auto controls = ChildrenOf(window_);
  const Control* run = FindByText(controls, "実行");
  if (!run) return std::nullopt;
  PostClick(run->hwnd);
  auto box = program_->WaitBox();
  if (!box) ADD_FAILURE() << "Run showed no box";
  return box;
}

std::optional<Box> Session::RunConfirmed(const std::string& scenario, const std::string& slot) {
  auto question = Run(scenario, slot);
  if (!question) return std::nullopt;
  EXPECT_EQ(question->message, "実行しますか?");
  EXPECT_EQ(question->caption, "Confirmation");
  Press(*question, IDYES);
  auto box = program_->WaitBox();
  if (!box) ADD_FAILURE() << "no box after Yes";
  return box;
}

void Session::Press(const Box& box, int id) {
  PressBoxButton(box.hwnd, id);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(box.hwnd); }))
      << "the box \"" << box.caption << "\" stayed open";
}

void Session::Close() {
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_->WaitExit(), 0u) << "no end, or not with code 0";
}

std::string TitleOf(const std::string& exeName) { return exeName.substr(0, exeName.size() - 4); }

}  // namespace e2e
