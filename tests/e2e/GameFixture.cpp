#include "tests/e2e/GameFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <span>
#include <thread>
#include <vector>

#include "sample/SampleGame.h"
#include "tests/common/HexBytes.h"
#include "tests/common/TestSupport.h"

namespace e2e {

namespace {

constexpr std::size_t kRecordSize = 32;
constexpr std::size_t kNameSize = 12;
constexpr int kRecords = 1024;

bool IsDrivePath(const std::string& path) { return path.size() >= 3 && path[1] == ':'; }

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

void PutName(std::string& file, int record, const std::string& name) {
  ASSERT_EQ(name.size(), kNameSize);
  file.replace(static_cast<std::size_t>(record) * kRecordSize, kNameSize, name);
}

// The names that the Run tests lay into the officer files, record i taking case i % count: the
// scenario's name, the save slot's name, and the save slot's name after a pass with DB's
// protected names in force, worked out by hand from the rule (never by running it).
struct NameCase {
  const char* scenario;
  const char* save;
  const char* after;
};

const NameCase kNameCases[] = {
    // Byte 6 a space: the tail trimmed of bytes up to 0x20, the mark appended, right-aligned in 6.
    {"41 42 43 44 45 46 20 47 48 00 00 00", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 20 20 47 48 8E 6B"},  // two bytes left
    {"41 42 43 44 45 46 20 20 20 20 20 20", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 20 20 20 20 8E 6B"},  // nothing left
    {"41 42 43 44 45 46 20 47 00 48 20 20", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 20 47 00 48 8E 6B"},  // three left, a zero byte inside
    {"41 42 43 44 45 46 20 47 48 49 4A 4B", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 47 48 49 4A 4B 8E"},  // five left: the mark's 6B does not fit
    {"41 42 43 44 45 46 20 09 1F 47 48 49", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 20 47 48 49 8E 6B"},  // control bytes trimmed at the start
    {"41 42 43 44 45 46 20 21 20 20 21 20", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 21 20 20 21 8E 6B"},  // "!" (21) is the first byte kept at either edge
    {"8C 46 8D 5F 93 63 20 81 40 90 4D 00", "58 58 58 58 58 58 58 58 58 58 58 58",
     "8C 46 8D 5F 93 63 81 40 90 4D 8E 6B"},  // a double-byte space is text, never trimmed
    // Any other byte at 6: the first nine bytes, the mark, a zero byte.
    {"41 42 43 44 45 46 47 48 49 4A 4B 4C", "58 58 58 58 58 58 58 58 58 58 58 58",
     "41 42 43 44 45 46 47 48 49 8E 6B 00"},
    {"00 00 00 00 00 00 00 00 00 00 00 00", "58 58 58 58 58 58 58 58 58 58 58 58",
     "00 00 00 00 00 00 00 00 00 8E 6B 00"},  // twelve zero bytes
    {"8C 46 8D 5F 93 63 90 4D 89 C6 8D 4E", "58 58 58 58 58 58 58 58 58 58 58 58",
     "8C 46 8D 5F 93 63 90 4D 89 8E 6B 00"},  // cut inside a double-byte character
    // Names that are left alone or not, by what they equal.
    {"8C 46 8D 5F 93 63 20 90 4D 00 00 00", "8C 46 8D 5F 93 63 20 90 4D 00 00 00",
     "8C 46 8D 5F 93 63 20 90 4D 00 00 00"},  // equal to the scenario's name
    {"41 42 00 43 44 45 46 47 48 49 4A 4B", "41 42 00 5A 5A 5A 5A 5A 5A 5A 5A 5A",
     "41 42 00 43 44 45 46 47 48 8E 6B 00"},  // equal to it only up to a zero byte
    {"41 42 43 44 45 46 47 48 49 4A 4B 4C", "93 BF 90 EC 20 89 C6 8D 4E 00 00 00",
     "93 BF 90 EC 20 89 C6 8D 4E 00 00 00"},  // protected by DB
    {"41 42 43 44 45 46 47 48 49 4A 4B 4C", "00 00 00 00 00 00 00 00 00 00 00 00",
     "00 00 00 00 00 00 00 00 00 00 00 00"},  // protected by DB: twelve zero bytes
    {"8C 46 8D 5F 93 63 20 20 90 4D 20 20", "50 51 00 53 53 53 53 53 53 53 53 53",
     "8C 46 8D 5F 93 63 20 20 90 4D 8E 6B"},  // DB protects a name equal only up to a zero byte
    {"41 42 43 44 45 46 20 47 48 00 00 00", "44 41 20 4F 4E 4C 59 20 20 20 20 20",
     "41 42 43 44 45 46 20 20 47 48 8E 6B"},  // protected by DA, whose file is never read
};

// DB's protected names, and DA's: a later pass from DA keeps using DB's.
const char* const kProtectedByDb[] = {
    "93 BF 90 EC 20 89 C6 8D 4E 00 00 00", "50 51 00 52 52 52 52 52 52 52 52 52",
    "93 BF 90 EC 20 89 C6 8D 4E 00 00 00", "00 00 00 00 00 00 00 00 00 00 00 00"};
const char* const kProtectedByDa[] = {"44 41 20 4F 4E 4C 59 20 20 20 20 20"};

const NameCase& CaseOf(int record) {
  return kNameCases[static_cast<std::size_t>(record) % std::size(kNameCases)];
}

std::string ProtectedFileOf(std::span<const char* const> hexNames) {
  std::vector<std::string> names;
  for (const char* hex : hexNames) names.push_back(testsupport::Bytes(hex));
  return sample::ProtectedNameFile(names);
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
  const os::win32::UniqueFindHandle search(
      FindFirstFileW((LongForm(folder) + L"*").c_str(), &found));
  if (!search) {
    ADD_FAILURE() << "cannot list " << folder << ": " << os::win32::SystemErrorText(GetLastError());
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(search.Get(), &found));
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
  const os::win32::UniqueFileHandle h(CreateFileW(LongForm(path).c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    ADD_FAILURE() << "cannot read " << path << ": " << os::win32::SystemErrorText(GetLastError());
    return {};
  }
  std::string bytes;
  char block[64 * 1024];
  DWORD done = 0;
  while (ReadFile(h.Get(), block, sizeof block, &done, nullptr) && done > 0)
    bytes.append(block, done);
  return bytes;
}

void WriteAnyFile(const std::string& path, const std::string& bytes) {
  os::win32::UniqueFileHandle h(CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h) << "cannot write " << path << ": " << os::win32::SystemErrorText(GetLastError());
  DWORD done = 0;
  const BOOL written =
      WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  ASSERT_TRUE(written && done == bytes.size()) << "cannot write " << path;
  ASSERT_TRUE(CloseHandle(h.Release())) << "cannot write " << path;
}

void CopyTree(const std::string& from, const std::string& to) {
  testsupport::MakeFolder(to);
  ForEachEntry(from, [&](const std::string& name, bool isFolder) {
    if (isFolder) {
      CopyTree(from + name + "\\", to + name + "\\");
    } else if (!CopyFileW(LongForm(from + name).c_str(), LongForm(to + name).c_str(), FALSE)) {
      ADD_FAILURE() << "cannot copy " << from + name << " to " << to + name << ": error "
                    << GetLastError();
    }
  });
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

  struct Pair {
    const char* scenario;
    const char* slot;
  };
  for (const Pair& pair : {Pair{"DB", "D3"}, Pair{"DA", "D5"}}) {
    const std::string scenarioPath = game + pair.scenario + "\\BUSYO.BIN";
    const std::string savePath = game + pair.slot + "\\BUSYO.BIN";
    std::string scenario = ReadAnyFile(scenarioPath);
    std::string save = ReadAnyFile(savePath);
    for (int i = 0; i < kRecords; ++i) {
      PutName(scenario, i, testsupport::Bytes(CaseOf(i).scenario));
      PutName(save, i, testsupport::Bytes(CaseOf(i).save));
    }
    WriteAnyFile(scenarioPath, scenario);
    WriteAnyFile(savePath, save);
  }
  WriteAnyFile(game + "DB\\RBNAM.BIN", ProtectedFileOf(kProtectedByDb));
  WriteAnyFile(game + "DA\\RBNAM.BIN", ProtectedFileOf(kProtectedByDa));
}

std::string ExpectedSave(const std::string& save) {
  std::string bytes = save;
  for (int i = 0; i < kRecords; ++i) PutName(bytes, i, testsupport::Bytes(CaseOf(i).after));
  return bytes;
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
