// The protected-name list: what a load appends, in which order, and which names a look-up finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/Os.h"
#include "tests/common/HexBytes.h"
#include "tests/common/TestSupport.h"
#include "transfer/NameTransfer.h"
#include "transfer/ProtectedNames.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

// A protected-name file: each name at bytes 18 to 29 of its record, other bytes that differ per
// record around it, then `trailer` bytes that make no whole record.
std::string ProtectedFile(const std::vector<std::string>& names, std::size_t trailer = 0) {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string record(32, static_cast<char>(0x50 + i % 16));
    record.replace(18, 12, names[i]);
    bytes += record;
  }
  return bytes + std::string(trailer, '\xEE');
}

// The list's entries, in its order, as hexadecimal for readable failures.
std::vector<std::string> Listed() {
  std::vector<std::string> names;
  for (const transfer::Name& name : transfer::ProtectedNames->Names())
    names.push_back(Hex(std::string(name.data(), name.size())));
  return names;
}

std::vector<std::string> HexOf(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(Hex(name));
  return out;
}

// A fresh list, as the main window's module creates it, and a folder for the file.
class ProtectedNameList : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::ProtectedNames = std::make_unique<transfer::ProtectedNameList>();
  }
  void TearDown() override { transfer::ProtectedNames.reset(); }

  std::string Load(const std::string& fileBytes, const char* name = "RBNAM.BIN") {
    const std::string path = folder_.Path() + name;
    testsupport::WriteFile(path, fileBytes);
    transfer::LoadProtectedNames(path);
    return path;
  }

  testsupport::TempFolder folder_;
};

// ---- Loading ----

const std::string kAbc = Bytes("41 42 43 44 45 46 20 47 48 00 00 00");
const std::string kZeros = Bytes("00 00 00 00 00 00 00 00 00 00 00 00");
const std::string kKanji = Bytes("8C 46 8D 5F 93 63 20 90 4D 00 00 00");
const std::string kInnerZero = Bytes("41 42 43 00 44 45 46 47 48 49 4A 4B");

struct LoadCase {
  const char* label;
  std::vector<std::string> names;  // in the file's order
  std::size_t generated;           // names after those, numbered
  std::size_t trailer;             // bytes after the last whole record
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.label; }

class LoadedFile : public ProtectedNameList, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadedFile, ListsEveryWholeRecordsNameInFileOrderDuplicatesKept) {
  std::vector<std::string> names = GetParam().names;
  char numbered[32];
  for (std::size_t i = 0; i < GetParam().generated; ++i) {
    std::snprintf(numbered, sizeof numbered, "n%010zu", i);
    names.emplace_back(numbered, 12);
  }
  const std::string path = Load(ProtectedFile(names, GetParam().trailer));

  EXPECT_EQ(Listed(), HexOf(names));
  for (const std::string& name : names) EXPECT_TRUE(transfer::IsProtectedName(name)) << Hex(name);
  EXPECT_FALSE(transfer::IsProtectedName(std::string(12, '\xEE')));
  // The file was let go: the pass that follows can open it.
  EXPECT_NO_THROW(os::File::OpenExistingReadWrite(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadedFile,
    ::testing::Values(LoadCase{"empty", {}, 0, 0}, LoadCase{"bytes_31", {}, 0, 31},
                      LoadCase{"bytes_40", {kAbc}, 0, 8},
                      LoadCase{"order_and_duplicates", {kKanji, kAbc, kKanji, kZeros, kAbc}, 0, 0},
                      LoadCase{"partial_last_record", {kInnerZero, kZeros, kAbc}, 0, 31},
                      // More records than one read takes.
                      LoadCase{"many_records", {kAbc}, 40000, 17}),
    [](const ::testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.label); });

TEST_F(ProtectedNameList, ASecondLoadAppendsAfterTheFirstsNames) {
  Load(ProtectedFile({kAbc, kZeros}), "first.bin");
  ASSERT_TRUE(transfer::IsProtectedName(kAbc));  // the names so far are indexed
  // Enough names that the list's storage moves; the look-ups must still find every name.
  std::vector<std::string> more = {kZeros, kKanji};
  for (int i = 0; i < 1000; ++i) more.push_back(kInnerZero);
  Load(ProtectedFile(more), "second.bin");

  std::vector<std::string> all = {kAbc, kZeros};
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(Listed(), HexOf(all));
  for (const std::string& name : {kAbc, kZeros, kKanji, kInnerZero})
    EXPECT_TRUE(transfer::IsProtectedName(name)) << Hex(name);
}

// ---- Looking up ----

// Names against the list kInnerZero, kZeros, kKanji, all 12 bytes compared whole.
struct LookupCase {
  const char* label;
  std::string name;
  bool found;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << c.label << " [" << Hex(c.name) << "]";
}

const LookupCase kLookups[] = {
    {"zero_byte_inside", kInnerZero, true},
    {"twelve_zero_bytes", kZeros, true},
    {"shift_jis", kKanji, true},
    {"equal_up_to_a_zero_byte", Bytes("41 42 43 00 5A 5A 5A 5A 5A 5A 5A 5A"), false},
    {"zeros_after_the_zero_byte", Bytes("41 42 43 00 00 00 00 00 00 00 00 00"), false},
    {"last_byte_differs", Bytes("8C 46 8D 5F 93 63 20 90 4D 00 00 01"), false},
    {"space_for_zero", Bytes("8C 46 8D 5F 93 63 20 90 4D 20 20 20"), false},
    {"eleven_bytes", kKanji.substr(0, 11), false},
    {"thirteen_bytes", kKanji + '\0', false},
};

class LookUp : public ProtectedNameList, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookUp, FindsOnlyAnEntryEqualOverAllTwelveBytes) {
  Load(ProtectedFile({kInnerZero, kZeros, kKanji}));
  EXPECT_EQ(transfer::IsProtectedName(GetParam().name), GetParam().found);
}

TEST_P(LookUp, AnEmptyListFindsNothing) {
  EXPECT_FALSE(transfer::IsProtectedName(GetParam().name));
  Load("");
  EXPECT_TRUE(transfer::ProtectedNamesEmpty());
  EXPECT_FALSE(transfer::IsProtectedName(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Names, LookUp, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<LookupCase>& p) {
                           return std::string(p.param.label);
                         });

// ---- Life ----

// The main window's module creates the list at start and frees it at the end; nothing else
// creates it on demand.
TEST_F(ProtectedNameList, IsNotCreatedOnDemand) {
  const std::string path = Load(ProtectedFile({kAbc}));
  transfer::ProtectedNames.reset();
  EXPECT_THROW(transfer::ProtectedNamesEmpty(), std::logic_error);
  EXPECT_THROW(transfer::LoadProtectedNames(path), std::logic_error);
  EXPECT_THROW(transfer::IsProtectedName(kAbc), std::logic_error);
  EXPECT_THROW(transfer::TransferNames(folder_.Path(), folder_.Path(), [](const std::string&) {}),
               std::logic_error);
  EXPECT_EQ(transfer::ProtectedNames, nullptr);
}

}  // namespace
