// The players' guide 使い方.txt: encoded so that Notepad on Windows 7 shows it, and every text it
// quotes between 「 and 」 is one the program really shows, taken from the program itself, or one
// of the few texts of Windows' own that a player meets before the program starts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "tests/common/TestSupport.h"
#include "transfer/NameTransfer.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kOpen = "「";
const std::string kClose = "」";

std::string Guide() { return testsupport::ReadFile(QUILLOCK_GUIDE); }

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The lines of every string literal in a C++ source file, escapes undone. The boxes' own lines
// are file-local constants of their backend, so the test reads them where they are written.
std::vector<std::string> LiteralLinesOf(const std::string& source) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source.compare(i, 2, "//") == 0) {  // comments, whose apostrophes open no literal
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
      continue;
    }
    if (source[i] == '\'') {  // a character literal, which may hold a double quote
      i = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2));
      if (i == std::string::npos) break;
      continue;
    }
    if (source[i] != '"') continue;
    std::string text;
    for (++i; i < source.size() && source[i] != '"'; ++i) {
      if (source[i] != '\\') {
        text += source[i];
        continue;
      }
      const char escaped = source[++i];
      text += escaped == 'n' ? '\n' : escaped;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
  }
  return lines;
}

// Everything the program itself shows: the window as its definition builds it, the texts of the
// slot lists, the Run command and the transfer, and the lines of the boxes.
std::set<std::string> ProgramTexts() {
  app::TForm1 form;
  std::set<std::string> texts = {form.Caption, form.Font.Name, form.Label1->Caption(),
                                 form.ScenarioGroup->Caption(), form.SaveDataGroup->Caption(),
                                 form.Button1->Caption(), form.Button2->Caption(),
                                 form.Button3->Caption(), form.SelectDirectoryDialog1->Title,
                                 app::kMissingMark, app::kRefusal, app::kRunQuestion,
                                 // A label puts it after the code with two spaces.
                                 Trimmed(app::kUnknownDate), transfer::kCompletionMessage};
  for (const auto& line : LiteralLinesOf(testsupport::ReadFile(QUILLOCK_BOXES_SOURCE)))
    if (!Trimmed(line).empty()) texts.insert(Trimmed(line));
  return texts;
}

// What Japanese Windows shows on the first start of a downloaded program that has no signature
// (the SmartScreen screen and its link) and in the downloaded zip's properties (the check box of
// Windows 10 and 11, the button of Windows 7 and 8.1). The program cannot show these, so they are
// listed here, and the guide quotes nothing else of Windows'.
const std::set<std::string> kWindowsTexts = {"WindowsによってPCが保護されました", "詳細情報",
                                             "許可する", "ブロックの解除"};

std::vector<std::string> QuotesOf(const std::string& guide) {
  std::vector<std::string> quotes;
  for (std::size_t open = guide.find(kOpen); open != std::string::npos;
       open = guide.find(kOpen, open + 1)) {
    const std::size_t start = open + kOpen.size();
    const std::size_t close = guide.find(kClose, start);
    if (close == std::string::npos || guide.find(kOpen, start) < close) {
      ADD_FAILURE() << "a quote without its end: " << guide.substr(open, 60);
      break;
    }
    quotes.push_back(guide.substr(start, close - start));
  }
  return quotes;
}

TEST(Guide, IsUtf8WithBomAndCrLfLines) {
  const std::string guide = Guide();
  ASSERT_EQ(guide.substr(0, kBom.size()), kBom);
  for (std::size_t i = 0; i < guide.size(); ++i) {
    const bool lineEnd = guide[i] == '\n' || guide[i] == '\r';
    const bool crLf = guide.compare(i - (guide[i] == '\n'), 2, "\r\n") == 0;
    ASSERT_TRUE(!lineEnd || crLf) << "a line end that is not CR LF at byte " << i;
  }
  EXPECT_EQ(guide.substr(guide.size() - 2), "\r\n");
}

TEST(Guide, QuotesOnlyTheProgramsOwnTexts) {
  const std::set<std::string> texts = ProgramTexts();
  const std::vector<std::string> quotes = QuotesOf(Guide());
  ASSERT_FALSE(quotes.empty());
  for (const auto& quote : quotes)
    EXPECT_TRUE(texts.count(quote) || kWindowsTexts.count(quote))
        << "「" << quote << "」 is not a text of the program nor a listed one of Windows'";
}

TEST(Guide, QuotesEveryMessageTheUserCanMeet) {
  const std::vector<std::string> quotes = QuotesOf(Guide());
  const std::set<std::string> quoted(quotes.begin(), quotes.end());
  for (const std::string message :
       {app::kRefusal, app::kRunQuestion, transfer::kCompletionMessage, app::kMissingMark})
    EXPECT_TRUE(quoted.count(message)) << "the guide does not quote " << message;
}

}  // namespace
