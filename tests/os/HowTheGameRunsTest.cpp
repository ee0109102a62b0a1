// The decision of how the game's program runs: each rule of os/gameview/HowTheGameRuns.cpp, for
// each kind of account, with the words and levels that only look like the ones that count.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "os/gameview/HowTheGameRuns.h"

namespace {

using os::virtualstore::Elevation;
using os::virtualstore::ExecutionLevel;
using os::virtualstore::GameRuns;

struct RunsCase {
  const char* label;
  std::vector<std::string_view> flags;
  ExecutionLevel level;
  GameRuns standardUser, administrator;  // CannotElevate, CanElevate
};

void PrintTo(const RunsCase& c, std::ostream* out) { *out << c.label; }

class HowTheGameRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(HowTheGameRuns, FollowsTheFlagsTheManifestAndTheAccount) {
  const RunsCase& c = GetParam();
  EXPECT_EQ(os::virtualstore::HowTheGameRuns(c.flags, c.level, Elevation::CannotElevate),
            c.standardUser);
  EXPECT_EQ(os::virtualstore::HowTheGameRuns(c.flags, c.level, Elevation::CanElevate),
            c.administrator);
  // An account that cannot be told is taken as one that cannot elevate, as before; one whose
  // programs all run elevated never has a virtualized game.
  EXPECT_EQ(os::virtualstore::HowTheGameRuns(c.flags, c.level, Elevation::Unknown), c.standardUser);
  EXPECT_EQ(os::virtualstore::HowTheGameRuns(c.flags, c.level, Elevation::AlwaysElevated),
            GameRuns::Elevated);
}

constexpr auto V = GameRuns::Virtualized;
constexpr auto E = GameRuns::Elevated;
constexpr auto N = GameRuns::NotVirtualized;
constexpr auto kNone = ExecutionLevel::None;

INSTANTIATE_TEST_SUITE_P(
    Table, HowTheGameRuns,
    ::testing::Values(
        RunsCase{"no_flags", {}, kNone, V, V},
        // Run this program as an administrator: elevated for everyone.
        RunsCase{"run_as_admin", {"~ RUNASADMIN"}, kNone, E, E},
        RunsCase{"run_as_admin_machine_s", {"", "RUNASADMIN"}, kNone, E, E},
        RunsCase{"run_as_admin_any_case", {"~ runasadmin"}, kNone, E, E},
        RunsCase{
            "run_as_admin_among_others", {"$ ~ WINXPSP3 RUNASADMIN HIGHDPIAWARE"}, kNone, E, E},
        RunsCase{"not_run_as_admin", {"~ NORUNASADMIN"}, kNone, V, V},
        // RunAsHighest and every operating-system mode: elevated for those who can elevate.
        RunsCase{"run_as_highest", {"~ RUNASHIGHEST"}, kNone, V, E},
        RunsCase{"windows_xp_sp3", {"~ WINXPSP3"}, kNone, V, E},
        RunsCase{"windows_98_without_tilde", {"WIN98"}, kNone, V, E},
        RunsCase{"windows_95_with_settings", {"~ 256COLOR 640X480 WIN95"}, kNone, V, E},
        RunsCase{"windows_2000", {"$ WIN2000"}, kNone, V, E},
        RunsCase{"vista_sp2", {"~ VISTASP2"}, kNone, V, E},
        RunsCase{"windows_7", {"~ WIN7RTM"}, kNone, V, E},
        RunsCase{"windows_8", {"~ WIN8RTM"}, kNone, V, E},
        RunsCase{"server_2003", {"~ WINSRV03SP1"}, kNone, V, E},
        // Display and other settings change nothing; words that only begin like one that counts.
        RunsCase{"high_dpi", {"~ HIGHDPIAWARE"}, kNone, V, V},
        RunsCase{"display_settings", {"~ DISABLETHEMES 16BITCOLOR DPIUNAWARE"}, kNone, V, V},
        RunsCase{"near_misses", {"~ RUNASADMINX WINXPSP4 XWIN98 WIN RUNASHIGHESTX"}, kNone, V, V},
        RunsCase{"word_run_together", {"~RUNASADMIN"}, kNone, V, V},
        // A manifest with any level is never virtualized.
        RunsCase{"as_invoker", {}, ExecutionLevel::AsInvoker, N, N},
        RunsCase{"highest_available", {}, ExecutionLevel::HighestAvailable, N, E},
        RunsCase{"require_administrator", {}, ExecutionLevel::RequireAdministrator, E, E},
        // A mode overrules an asInvoker manifest for those who can elevate.
        RunsCase{"xp_mode_over_as_invoker", {"~ WINXPSP3"}, ExecutionLevel::AsInvoker, N, E},
        // RunAsInvoker ignores the manifest's request for elevation.
        RunsCase{"run_as_invoker_over_require_administrator",
                 {"~ RUNASINVOKER"},
                 ExecutionLevel::RequireAdministrator,
                 N,
                 N},
        RunsCase{"run_as_invoker_no_manifest", {"~ RUNASINVOKER"}, kNone, V, V},
        RunsCase{"run_as_admin_over_as_invoker", {"RUNASADMIN"}, ExecutionLevel::AsInvoker, E, E}),
    [](const ::testing::TestParamInfo<RunsCase>& p) { return std::string(p.param.label); });

// The level a manifest's text asks for, as the system reads it: the element may carry a namespace
// prefix, the attribute either quote, and a level in a comment (as templates keep them) is none.
TEST(RequestedLevel, IsReadFromTheManifestsElement) {
  const struct {
    const char* text;
    ExecutionLevel level;
  } cases[] = {
      {"", kNone},
      {"<assembly><trustInfo><security><requestedPrivileges>"
       "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
       "</requestedPrivileges></security></trustInfo></assembly>",
       ExecutionLevel::RequireAdministrator},
      {"<v3:requestedExecutionLevel level='highestAvailable'/>", ExecutionLevel::HighestAvailable},
      {"<requestedExecutionLevel uiAccess=\"false\" level = \"asInvoker\"/>",
       ExecutionLevel::AsInvoker},
      {"<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> -->"
       "<requestedExecutionLevel level=\"asInvoker\"/>",
       ExecutionLevel::AsInvoker},
      {"<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> -->", kNone},
      {"<assembly><dependency/></assembly>", kNone},
      {"<requestedExecutionLevels level=\"requireAdministrator\"/>", kNone},
      {"<requestedExecutionLevel mylevel=\"requireAdministrator\"/>", kNone},
      {"<requestedExecutionLevel level=\"RequireAdministrator\"/>", kNone}};
  for (const auto& c : cases)
    EXPECT_EQ(os::virtualstore::RequestedLevelIn(c.text), c.level) << c.text;
  // Saved as UTF-16.
  const std::string text = "<requestedExecutionLevel level=\"requireAdministrator\"/>";
  std::string utf16 = "\xFF\xFE";
  for (const char ch : text) utf16 += std::string{ch, '\0'};
  EXPECT_EQ(os::virtualstore::RequestedLevelIn(utf16), ExecutionLevel::RequireAdministrator);
}

}  // namespace
