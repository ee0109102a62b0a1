// The whole job from the window: the labels that a game folder gives, the Run command's refusals
// and question, and the officer file that a confirmed Run leaves, compared byte for byte with the
// names that the fixture's table of cases gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tests/common/TestSupport.h"
#include "tests/e2e/Driver.h"
#include "tests/e2e/GameFixture.h"
#include "tests/e2e/ProgramFolder.h"

namespace e2e {
namespace {

const char kDone[] = "データを書き換えました.";
const char kRefusal[] = "\"---\" は選択できません.";

// The labels are checked as text where the regional long date form is one that the tests know:
// under the Japanese settings that the test environment asks for, it must be one of those, or the
// label tests would check only what every form holds.
TEST(RegionalSettings, AreOnesWhoseLabelsTheTestsKnowWhenTheLocaleIsJapanese) {
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  ASSERT_GT(GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH), 0);
  if (std::wstring(locale) != L"ja-JP")
    GTEST_SKIP() << "the user's regional format is " << Narrow(locale)
                 << ": this test checks the Japanese long date";
  wchar_t picture[128] = {};
  wchar_t separator[16] = {};
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLONGDATE, picture, 128), 0);
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 16), 0);
  const auto form = testsupport::KnownDateForm();
  EXPECT_TRUE(form == testsupport::DateForm::Japanese ||
              form == testsupport::DateForm::WineJapanese)
      << "the long date form is " << Narrow(picture);
  EXPECT_EQ(Narrow(separator), ":");
}

// Wine takes its time zone from TZ, as the test environment sets it: where TZ names one of the
// zones whose labels the tests write down, the zone must be known, or the label tests would
// check only what every zone holds.
TEST(RegionalSettings, AreInAZoneWhoseLabelsTheTestsKnowWhenTzNamesOneUnderWine) {
  if (!os::win32::RunningUnderWine())
    GTEST_SKIP() << "Windows takes its time zone from its own settings, not from TZ";
  const char* tz = std::getenv("TZ");
  const std::map<std::string, testsupport::Zone> named = {
      {"UTC", testsupport::Zone::Utc},
      {"Asia/Tokyo", testsupport::Zone::Tokyo},
      {"America/New_York", testsupport::Zone::NewYork}};
  const auto zone = tz ? named.find(tz) : named.end();
  if (zone == named.end())
    GTEST_SKIP() << "TZ is " << (tz ? tz : "not set") << ": this test checks the zones it names";
  EXPECT_EQ(testsupport::KnownZone(), zone->second);
}

// A copy of the program whose settings name a sample game folder beside it.
class GameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGame(game_);
    before_ = Snapshot(game_);
    folder_.WriteSettings("[Quillbox]\r\nBaseDir=" + game_ + "\r\n");
    session_ = std::make_unique<Session>(folder_.Start());
    ASSERT_NE(session_->Window(), nullptr);
  }

  void ExpectDone(const std::optional<Box>& box) {
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, "quillock");
    EXPECT_EQ(box->message, kDone);
    session_->Press(*box, IDOK);
  }

  ProgramFolder folder_;
  std::string game_ = folder_.Folder() + "game\\";
  std::map<std::string, std::string> before_;
  std::unique_ptr<Session> session_;
};

TEST_F(GameRun, LabelsTheListsThenRewritesTheChosenSaveFromTheChosenScenario) {
  ExpectLabels(session_->Window(), SampleLabels());

  ExpectDone(session_->RunConfirmed("DB", "D3"));
  auto after = Snapshot(game_);
  EXPECT_TRUE(
      testsupport::SameBytes(ExpectedSave(before_.at("D3\\BUSYO.BIN")), after["D3\\BUSYO.BIN"]));
  EXPECT_EQ(ChangedFiles(before_, after), "D3\\BUSYO.BIN");

  // DB's protected names serve the rest of the run: DA's file is not read, and the name that only
  // it protects is rewritten in D5.
  ExpectDone(session_->RunConfirmed("DA", "D5"));
  after = Snapshot(game_);
  EXPECT_TRUE(
      testsupport::SameBytes(ExpectedSave(before_.at("D5\\BUSYO.BIN")), after["D5\\BUSYO.BIN"]));
  EXPECT_EQ(ChangedFiles(before_, after), "D3\\BUSYO.BIN, D5\\BUSYO.BIN");
  session_->Close();
}

TEST_F(GameRun, AMissingSaveOfficerFileIsReportedAndALaterRunStillWorks) {
  const std::string missing = game_ + "D5\\BUSYO.BIN";
  ASSERT_TRUE(DeleteFileW(LongForm(missing).c_str()));
  before_ = Snapshot(game_);

  auto error = session_->RunConfirmed("DB", "D5");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->caption, "quillock");
  EXPECT_NE(error->message.find(missing), std::string::npos) << error->message;
  session_->Press(*error, IDOK);
  EXPECT_EQ(session_->Process().MainWindow(), session_->Window());

  // The failed pass loaded DB's protected names and must have let go of DB's officer file.
  ExpectDone(session_->RunConfirmed("DB", "D3"));
  auto after = Snapshot(game_);
  EXPECT_TRUE(
      testsupport::SameBytes(ExpectedSave(before_.at("D3\\BUSYO.BIN")), after["D3\\BUSYO.BIN"]));
  EXPECT_EQ(ChangedFiles(before_, after), "D3\\BUSYO.BIN");
  session_->Close();
}

struct Refusal {
  const char* scenario;
  const char* slot;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.scenario << " and " << refusal.slot;
}

class RefusedRun : public GameRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRun, ShowsTheRefusalAndWritesNothing) {
  auto box = session_->Run(GetParam().scenario, GetParam().slot);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, "quillock");
  EXPECT_EQ(box->message, kRefusal);
  session_->Press(*box, IDOK);
  session_->Close();
  EXPECT_EQ(ChangedFiles(before_, Snapshot(game_)), "");
}

INSTANTIATE_TEST_SUITE_P(MarkedItems, RefusedRun,
                         ::testing::Values(Refusal{"DB", "D2"}, Refusal{"DF", "D3"},
                                           Refusal{"DN", "D7"}),
                         [](const ::testing::TestParamInfo<Refusal>& item) {
                           return std::string(item.param.scenario) + item.param.slot;
                         });

// The ways of not saying Yes to the question.
enum class Decline { No, Escape, CloseBox };

std::string NameOf(Decline way) {
  switch (way) {
    case Decline::No:
      return "No";
    case Decline::Escape:
      return "Escape";
    case Decline::CloseBox:
      return "CloseBox";
  }
  return "?";
}

void PrintTo(Decline way, std::ostream* out) { *out << NameOf(way); }

class DeclinedRun : public GameRun, public ::testing::WithParamInterface<Decline> {};

TEST_P(DeclinedRun, LeavesEveryFileUntouched) {
  auto question = session_->Run("DB", "D3");
  ASSERT_TRUE(question);
  ASSERT_EQ(question->message, "実行しますか?");
  switch (GetParam()) {
    case Decline::No:
      session_->Press(*question, IDNO);
      break;
    case Decline::Escape: {
      // The key goes where a person's key would: to the control that has the focus.
      GUITHREADINFO gui{};
      gui.cbSize = sizeof gui;
      ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(question->hwnd, nullptr), &gui));
      ASSERT_NE(gui.hwndFocus, nullptr);
      PostMessageW(gui.hwndFocus, WM_KEYDOWN, VK_ESCAPE, 1);
      break;
    }
    case Decline::CloseBox:
      PostMessageW(question->hwnd, WM_CLOSE, 0, 0);
      break;
  }
  // Closing the window waits for the command to end, whatever it did.
  session_->Close();
  EXPECT_EQ(ChangedFiles(before_, Snapshot(game_)), "");
}

INSTANTIATE_TEST_SUITE_P(EveryWay, DeclinedRun,
                         ::testing::Values(Decline::No, Decline::Escape, Decline::CloseBox),
                         [](const ::testing::TestParamInfo<Decline>& item) {
                           return NameOf(item.param);
                         });

// Without a game folder (the chooser cancelled at the first start) the labels are bare codes and
// the folders are a code and a backslash, found in the program's working directory: the folder
// that holds it.
TEST(NoGameFolder, RunsOnTheFoldersBesideTheProgram) {
  ProgramFolder folder;
  WriteGame(folder.Folder());
  const auto before = Snapshot(folder.Folder());
  auto program = folder.Start();
  auto chooser = program->WaitBox();
  ASSERT_TRUE(chooser) << "no folder chooser";
  EXPECT_EQ(chooser->caption, "Select Directory");
  EXPECT_EQ(program->MainWindow(), nullptr) << "the window opened before the chooser";
  PressBoxButton(chooser->hwnd, IDCANCEL);
  Session session(std::move(program));
  ASSERT_NE(session.Window(), nullptr);

  std::map<std::string, std::string> bare;
  for (const char* code : {"DA", "DB", "DC", "DD", "DE", "DF", "DG", "DN", "D0", "D1", "D2", "D3",
                           "D4", "D5", "D6", "D7"})
    bare[code] = code;
  EXPECT_EQ(LabelsOf(session.Window()), bare);

  auto done = session.RunConfirmed("DB", "D3");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, kDone);
  session.Press(*done, IDOK);
  session.Close();

  auto after = Snapshot(folder.Folder());
  EXPECT_TRUE(
      testsupport::SameBytes(ExpectedSave(before.at("D3\\BUSYO.BIN")), after["D3\\BUSYO.BIN"]));
  EXPECT_EQ(ChangedFiles(before, after), "D3\\BUSYO.BIN, quillock.ini");
  EXPECT_EQ(after["quillock.ini"], "[Quillbox]\r\nScenario=1\r\nSaveData=3\r\n");
}

}  // namespace
}  // namespace e2e
