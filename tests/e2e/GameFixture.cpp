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

[[noreturn]] void Fail(const std::string& what) { throw testsupport::FixtureFailure(what); }

std::string LastError() { return os::win32::SystemErrorText(GetLastError()); }

void PutName(std::string& file, int record, const std::string& name) {
  const std::size_t at = static_cast<std::size_t>(record) * kRecordSize;
  if (name.size() != kNameSize || file.size() < at + kRecordSize)
    Fail("no room for a name of " + std::to_string(name.size()) + " bytes at record " +
         std::to_string(record) + " of a file of " + std::to_string(file.size()) + " bytes");
  file.replace(at, kNameSize, name);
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

// The dates of the sample game's save slots. D1 and D3 were written while New York kept daylight
// saving, D0 and D5 while it did not, so that whatever the season of the run one of them is read
// at an offset other than today's; D3 the day before its clocks went back.
struct SampleSlot {
  const char* code;
  SlotDate date;
};

const SampleSlot kSampleSlots[] = {
    {"D0",
     {{2024, 1, 15, 6, 30},
      {"Monday, January 15, 2024", "2024年1月15日", "2024年1月15日月曜日"},
      {"06:30", "15:30", "01:30"}}},
    // The seconds (59) are never shown, nor do they round the minute up.
    {"D1",
     {{2024, 7, 15, 13, 45, 59},
      {"Monday, July 15, 2024", "2024年7月15日", "2024年7月15日月曜日"},
      {"13:45", "22:45", "09:45"}}},
    {"D3",
     {{2024, 11, 2, 14, 20},
      {"Saturday, November 2, 2024", "2024年11月2日", "2024年11月2日土曜日"},
      {"14:20", "23:20", "10:20"}}},
    {"D5",
     {{2025, 2, 28, 9, 5},
      {"Friday, February 28, 2025", "2025年2月28日", "2025年2月28日金曜日"},
      {"09:05", "18:05", "04:05"}}},
};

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
  if (!search) Fail("cannot list " + folder + ": " + LastError());
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(search.Get(), &found));
  // The list ends with ERROR_NO_MORE_FILES; any other error cut it short.
  if (GetLastError() != ERROR_NO_MORE_FILES)
    Fail("cannot list all of " + folder + ": " + LastError());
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
  if (!h) Fail("cannot read " + path + ": " + LastError());
  std::string bytes;
  std::vector<char> block(64 * 1024);
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(h.Get(), block.data(), static_cast<DWORD>(block.size()), &done, nullptr))
      Fail("cannot read " + path + ": " + LastError());
    if (done == 0) return bytes;
    bytes.append(block.data(), done);
  }
}

void WriteAnyFile(const std::string& path, const std::string& bytes) {
  os::win32::UniqueFileHandle h(CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) Fail("cannot write " + path + ": " + LastError());
  DWORD done = 0;
  if (!WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr))
    Fail("cannot write " + path + ": " + LastError());
  if (done != bytes.size())
    Fail("cannot write " + path + ": " + std::to_string(done) + " of " +
         std::to_string(bytes.size()) + " bytes written");
  if (!CloseHandle(h.Release())) Fail("cannot write " + path + ": " + LastError());
}

void CopyTree(const std::string& from, const std::string& to) {
  testsupport::MakeFolder(to);
  ForEachEntry(from, [&](const std::string& name, bool isFolder) {
    if (isFolder) {
      CopyTree(from + name + "\\", to + name + "\\");
    } else if (!CopyFileW(LongForm(from + name).c_str(), LongForm(to + name).c_str(), FALSE)) {
      Fail("cannot copy " + from + name + " to " + to + name + ": " + LastError());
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
  for (const SampleSlot& slot : kSampleSlots)
    testsupport::SetWriteTime(game + slot.code + "\\SYSTEM.BIN", slot.date.written);
}

std::string ExpectedSave(const std::string& save) {
  std::string bytes = save;
  for (int i = 0; i < kRecords; ++i) PutName(bytes, i, testsupport::Bytes(CaseOf(i).after));
  return bytes;
}

const SlotDate& SampleDate(const std::string& code) {
  for (const SampleSlot& slot : kSampleSlots)
    if (code == slot.code) return slot.date;
  Fail("the sample game dates no SYSTEM.BIN of " + code);
}

Label Plain(const std::string& text) { return {text}; }

Label DatedAt(const std::string& code, const SlotDate& date) { return {code, true, &date}; }

Label DatedSometime(const std::string& code) { return {code, true}; }

Labels SampleLabels() {
  Labels labels;
  for (const char* code : {"DA", "DB", "DC", "DD", "DE"}) labels[code] = Plain(code);
  for (const char* code : {"DF", "DG", "DN", "D2", "D4", "D6", "D7"})
    labels[code] = Plain(std::string(code) + "  ---");
  for (const SampleSlot& slot : kSampleSlots) labels[slot.code] = DatedAt(slot.code, slot.date);
  return labels;
}

std::map<std::string, std::string> LabelsOf(HWND window) {
  std::map<std::string, std::string> labels;
  for (const Control& c : ChildrenOf(window))
    if (c.IsRadio()) labels[c.text.substr(0, 2)] = c.text;
  return labels;
}

void ExpectLabels(HWND window, const Labels& expected) {
  const auto form = testsupport::KnownDateForm();
  const auto zone = testsupport::KnownZone();
  const std::map<std::string, std::string> shown = LabelsOf(window);
  bool writtenDown = true;
  for (const auto& [code, label] : expected) {
    const auto found = shown.find(code);
    if (found == shown.end()) {
      ADD_FAILURE() << "no item " << code;
      continue;
    }
    if (!label.dated) {
      EXPECT_EQ(found->second, label.text);
    } else {
      writtenDown = writtenDown && label.date && form && zone;
      EXPECT_TRUE(testsupport::IsDatedLabel(found->second, label.text, label.date));
    }
  }
  for (const auto& [code, text] : shown)
    EXPECT_EQ(expected.count(code), 1u) << "an item " << text << " besides those expected";
  static bool told = false;
  if (!writtenDown && !told) {
    told = true;
    std::printf("note: dated labels checked only for what every form and zone holds (%s)\n",
                !form   ? "a regional long date form that the tests do not know"
                : !zone ? "a time zone that the tests do not know"
                        : "moments that the tests did not choose");
  }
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
