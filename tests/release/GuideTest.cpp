// The players' guide 使い方.txt: encoded so that Notepad on Windows 7 shows it, and every text it
// quotes between 「 and 」 is one the program really shows, taken from the program itself, or one
// of the few texts of Windows' own that a player meets. The test bundle's texts, its guide and
// the checklist that a tester fills in, are checked for Notepad too, and the checklist's checks
// for the form a tester can fill in and send back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "os/Os.h"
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
// (the SmartScreen screen and its link), in the downloaded zip's properties (the check box of
// Windows 10 and 11, the button of Windows 7 and 8.1), on a program's Compatibility tab, in
// Explorer's toolbar of Windows 7 (the VirtualStore copies of a folder), and in
// Windows Security where it blocks a write to a protected folder. The program cannot show these,
// so they are listed here, and the guide quotes nothing else of Windows'.
const std::set<std::string> kWindowsTexts = {
    "WindowsによってPCが保護されました",
    "詳細情報",
    "許可する",
    "ブロックの解除",
    "管理者としてこのプログラムを実行する",
    "互換モードでこのプログラムを実行する",
    "互換性ファイル",
    "コントロールされたフォルダー アクセス",
    "コントロールされたフォルダー アクセスによるアプリの許可"};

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

// The columns a line takes in Notepad with a Japanese font: a letter beyond ASCII may take two.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < line.size();) {
    const os::CodePoint c = os::Utf8CodePointAt(line, at);
    columns += c.value < 0x80 ? 1 : 2;
    at += c.length;
  }
  return columns;
}

// Notepad of Windows 7 and 8.1 reads a file without a BOM in the ANSI code page, shows a lone LF
// as no line end, and wraps no line: the texts a player or a tester opens there are UTF-8 with a
// BOM, CR LF lines, and no line wider than 100 columns.
TEST(NotepadTexts, AreUtf8WithBomAndCrLfLinesOfAtMost100Columns) {
  for (const char* path : {QUILLOCK_GUIDE, QUILLOCK_CHECKLIST, QUILLOCK_TESTERS_GUIDE}) {
    SCOPED_TRACE(path);
    const std::string text = testsupport::ReadFile(path);
    ASSERT_EQ(text.substr(0, kBom.size()), kBom);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool lineEnd = text[i] == '\n' || text[i] == '\r';
      const bool crLf = text.compare(i - (text[i] == '\n'), 2, "\r\n") == 0;
      ASSERT_TRUE(!lineEnd || crLf) << "a line end that is not CR LF at byte " << i;
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::istringstream lines(text.substr(kBom.size()));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      line.pop_back();  // the CR
      EXPECT_LE(Columns(line), 100u) << "line " << number << " is wider than 100 columns";
    }
  }
}

// The checklist's checks, by number: each its lines from "--- n" to the next check or heading.
std::map<int, std::vector<std::string>> ChecksOf(const std::string& checklist) {
  std::map<int, std::vector<std::string>> checks;
  std::istringstream lines(checklist);
  std::vector<std::string>* check = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("--- ", 0) == 0)
      check = &checks[std::stoi(line.substr(4))];
    else if (line.rfind("■", 0) == 0)
      check = nullptr;
    if (check && !line.empty()) check->push_back(line);
  }
  return checks;
}

// The numbers that the checklist's opening lists after label, as "13, 16, 17 to 27."
std::set<int> NumbersAfter(const std::string& checklist, const std::string& label) {
  const std::size_t at = checklist.find(label);
  if (at == std::string::npos) return {};
  const std::size_t from = at + label.size();
  std::istringstream list(checklist.substr(from, checklist.find('.', from) - from));
  std::set<int> numbers;
  int last = 0;
  for (std::string word; list >> word;) {
    if (word == "to") {
      int to = 0;
      list >> to;
      for (int n = last + 1; n <= to; ++n) numbers.insert(n);
    } else if (std::isdigit(static_cast<unsigned char>(word[0]))) {
      last = std::stoi(word);
      numbers.insert(last);
    }
  }
  return numbers;
}

// A tester fills each check in on its own: numbered from 1 without a gap, what to do and what to
// see in Japanese first, then in English, and one line for the answer. The opening says which
// checks need an administrator, two monitors or a second account, as the checks' titles do.
TEST(Checklist, EachCheckIsABlockThatATesterFillsIn) {
  const std::string checklist = testsupport::ReadFile(QUILLOCK_CHECKLIST);
  const std::map<int, std::vector<std::string>> checks = ChecksOf(checklist);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.begin()->first, 1);
  EXPECT_EQ(checks.rbegin()->first, static_cast<int>(checks.size())) << "a number is missing";
  const std::vector<std::string> order = {"やること：", "正しい結果：", "Do: ", "Right result: ",
                                          "結果 / Result（見えた / 見えない）："};
  std::map<std::string, std::set<int>> marked;
  for (const auto& [number, lines] : checks) {
    SCOPED_TRACE("check " + std::to_string(number));
    std::size_t next = 0;
    std::string title;
    for (const std::string& line : lines) {
      if (next < order.size() && line.rfind(order[next], 0) == 0)
        ++next;
      else if (next == 0)
        title += line;
    }
    EXPECT_EQ(next, order.size()) << "lacks, or has out of order: "
                                  << order[std::min(next, order.size() - 1)];
    EXPECT_EQ(lines.back(), order.back()) << "the answer's line is not the check's last";
    for (const char* need : {"administrator", "two monitors", "a second account"})
      if (title.find(need) != std::string::npos) marked[need].insert(number);
  }
  EXPECT_EQ(NumbersAfter(checklist, "an administrator (or an administrator's password):"),
            marked["administrator"]);
  EXPECT_EQ(NumbersAfter(checklist, "need two monitors:"), marked["two monitors"]);
  EXPECT_EQ(NumbersAfter(checklist, "A second account:"), marked["a second account"]);
}

// The tester has Windows and the bundle's files only: no link, picture or Markdown file, no
// Linux command or script.
TEST(Checklist, NamesNothingATesterLacks) {
  const std::string checklist = testsupport::ReadFile(QUILLOCK_CHECKLIST);
  for (const char* missing : {"](", ".md", ".png", "http", "tools/", ".sh", "build/", "sudo ",
                              "apt ", "apt-get", "Linux", "Wine", "wine "})
    EXPECT_EQ(checklist.find(missing), std::string::npos) << "names " << missing;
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
