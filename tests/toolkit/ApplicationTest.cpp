// The application object on the scripted backend: how the event loop ends after Exit and after
// Abort in the error box, the one main form, and the folder chooser reaching the backend.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessBackend.h"

namespace {

// What the form's handlers and the queued actions did, in order.
struct Seen {
  int created = 0;
  int destroyed = 0;
  std::vector<std::string> ran;
};
Seen* seen = nullptr;

class CountingForm : public tk::TForm {
 public:
  CountingForm() {
    OnCreate = [](tk::TObject*) { ++seen->created; };
    OnDestroy = [](tk::TObject*) { ++seen->destroyed; };
  }
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &record;
    app.SetExeName("C:\\Games\\tool.exe");
    app.Initialize();
    app.CreateForm(form);
  }
  void TearDown() override { seen = nullptr; }

  // A user action that leaves its name behind when it runs.
  void Then(const std::string& name) {
    ui.actions.push_back([name] { seen->ran.push_back(name); });
  }
  // The loop, then the end, as the program runs them.
  void RunToEnd() {
    app.Run();
    app.DestroyForms();
  }

  Seen record;
  tk::HeadlessBackend ui;
  tk::TApplication app{ui};
  CountingForm* form = nullptr;
};

// How the first action ends the program, and what becomes of the clicks queued behind it.
struct EndCase {
  const char* name;
  bool fails;               // the action raises an error instead of asking to terminate
  tk::TErrorChoice answer;  // the answer in the error box
  bool laterActionsRun;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfLoop : public Program, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfLoop, QueuedClicksRunAfterExitButNotAfterAbort) {
  const EndCase& c = GetParam();
  ui.errorAnswers.push_back(c.answer);
  if (c.fails) {
    ui.actions.push_back([] { throw std::runtime_error("boom"); });
  } else {
    ui.actions.push_back([this] { app.Terminate(); });
  }
  Then("first click");
  Then("second click");
  RunToEnd();

  const std::vector<std::string> later{"first click", "second click"};
  EXPECT_EQ(record.ran, c.laterActionsRun ? later : std::vector<std::string>{});
  EXPECT_EQ(ui.boxes.size(), c.fails ? 1u : 0u);
  EXPECT_EQ(record.created, 1);
  EXPECT_EQ(record.destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndOfLoop,
                         ::testing::Values(EndCase{"Exit", false, tk::TErrorChoice::Ok, true},
                                           EndCase{"ErrorThenOk", true, tk::TErrorChoice::Ok, true},
                                           EndCase{"ErrorThenAbort", true, tk::TErrorChoice::Abort,
                                                   false}),
                         [](const auto& param) { return std::string(param.param.name); });

// The native loop may still hold posted messages when Abort is chosen; whatever dispatches them,
// no handler runs but the destruction handler, and no second box is shown.
TEST_F(Program, AfterAbortOnlyTheDestructionHandlerRuns) {
  ui.errorAnswers.push_back(tk::TErrorChoice::Abort);
  ui.actions.push_back([] { throw std::runtime_error("boom"); });
  app.Run();
  ASSERT_TRUE(app.Aborted());
  app.Dispatch([] { seen->ran.push_back("posted click"); });
  app.Dispatch([] { throw std::runtime_error("second error"); });
  form->OnDestroy = [](tk::TObject*) {
    ++seen->destroyed;
    throw std::runtime_error("error at the end");
  };
  app.DestroyForms();
  EXPECT_TRUE(record.ran.empty());
  EXPECT_EQ(record.destroyed, 1);
  EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(Program, HasOneMainForm) {
  CountingForm* second = nullptr;
  EXPECT_THROW(app.CreateForm(second), std::logic_error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(record.created, 1);
  EXPECT_EQ(ui.log, (std::vector<std::string>{"create"}));
}

TEST_F(Program, FolderChooserOpensOnTheApplicationsBackend) {
  tk::TSelectDirectoryDialog chooser("SelectDirectoryDialog1");
  ui.folderAnswers.push_back("C:\\Games\\Data");
  ui.folderAnswers.push_back(std::nullopt);
  EXPECT_TRUE(chooser.Execute());
  EXPECT_EQ(chooser.FileName, "C:\\Games\\Data");
  EXPECT_FALSE(chooser.Execute());
  EXPECT_EQ(chooser.FileName, "C:\\Games\\Data");
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, "C:\\Games\\Data");  // the chooser opens where the last choice was
}

}  // namespace
