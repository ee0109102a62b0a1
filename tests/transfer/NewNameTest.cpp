// The rule that turns a scenario name into the name stored in the save record.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/common/HexBytes.h"
#include "transfer/NewName.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

struct NameCase {
  const char* label;
  std::string scenario;  // 12 bytes
  std::string expected;  // 11, 12 or 13 bytes
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label << " [" << Hex(c.scenario) << "] -> [" << Hex(c.expected) << "]";
}

class NewNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(NewNameRule, BuildsTheNameFromBytes) {
  const NameCase& c = GetParam();
  ASSERT_EQ(c.scenario.size(), 12u);
  EXPECT_EQ(Hex(transfer::NewName(c.scenario)), Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewNameRule,
    ::testing::Values(
        // Case A: byte 6 is a space; the trimmed tail gets the mark and is right-aligned in 6.
        NameCase{"tail_of_two", Bytes("41 42 43 44 45 46 20 47 48 00 00 00"),
                 Bytes("41 42 43 44 45 46 20 20 47 48 8E 6B")},
        NameCase{"all_blank_tail", Bytes("41 42 43 44 45 46 20 20 20 20 20 20"),
                 Bytes("41 42 43 44 45 46 20 20 20 20 8E 6B")},
        NameCase{"tail_of_five_is_not_cut", Bytes("41 42 43 44 45 46 20 47 48 49 4A 4B"),
                 Bytes("41 42 43 44 45 46 47 48 49 4A 4B 8E 6B")},
        NameCase{"zero_byte_inside_the_tail", Bytes("41 42 43 44 45 46 20 47 00 48 20 20"),
                 Bytes("41 42 43 44 45 46 20 47 00 48 8E 6B")},
        NameCase{"tail_of_four_keeps_inner_space", Bytes("41 42 43 44 45 46 20 20 47 20 48 49"),
                 Bytes("41 42 43 44 45 46 47 20 48 49 8E 6B")},
        NameCase{"control_bytes_trimmed_at_start", Bytes("41 42 43 44 45 46 20 09 1F 47 48 49"),
                 Bytes("41 42 43 44 45 46 20 47 48 49 8E 6B")},
        NameCase{"double_byte_text_kept", Bytes("83 41 83 43 83 45 20 20 82 A0 00 20"),
                 Bytes("83 41 83 43 83 45 20 20 82 A0 8E 6B")},
        NameCase{"bang_at_both_tail_edges_is_text", Bytes("41 42 43 44 45 46 20 21 20 20 21 20"),
                 Bytes("41 42 43 44 45 46 21 20 20 21 8E 6B")},
        NameCase{"high_bytes_are_never_trimmed", Bytes("41 42 43 44 45 46 20 FF 20 20 20 80"),
                 Bytes("41 42 43 44 45 46 FF 20 20 20 80 8E 6B")},
        // Case B: any other byte at 6, a zero byte or another blank included.
        NameCase{"no_space_at_six", Bytes("41 42 43 44 45 46 47 48 49 4A 4B 4C"),
                 Bytes("41 42 43 44 45 46 47 48 49 8E 6B")},
        NameCase{"twelve_zero_bytes", Bytes("00 00 00 00 00 00 00 00 00 00 00 00"),
                 Bytes("00 00 00 00 00 00 00 00 00 8E 6B")},
        NameCase{"zero_byte_at_six", Bytes("41 42 43 44 45 46 00 20 20 20 20 20"),
                 Bytes("41 42 43 44 45 46 00 20 20 8E 6B")},
        NameCase{"tab_at_six", Bytes("41 42 43 44 45 46 09 47 48 20 20 20"),
                 Bytes("41 42 43 44 45 46 09 47 48 8E 6B")},
        NameCase{"lead_byte_at_six", Bytes("20 20 20 20 20 20 8E 6B 20 20 20 20"),
                 Bytes("20 20 20 20 20 20 8E 6B 20 8E 6B")}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

TEST(NewNameRule, RefusesANameThatIsNotTwelveBytes) {
  EXPECT_THROW(transfer::NewName("short"), std::invalid_argument);
  EXPECT_THROW(transfer::NewName(std::string(13, 'A')), std::invalid_argument);
}

}  // namespace
