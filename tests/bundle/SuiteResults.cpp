#include "tests/bundle/SuiteResults.h"

#include <cstdlib>

namespace bundle {

namespace {

// GoogleTest escapes the five XML characters and writes control characters (the line breaks of a
// message) as numeric references.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const std::string entity = text.substr(i + 1, end - i - 1);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (!entity.empty() && entity[0] == '#') {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      const long code = std::strtol(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
      // Only control characters come as references; anything else stays as written.
      if (code > 0 && code < 0x80)
        out += static_cast<char>(code);
      else
        out += "&" + entity + ";";
    } else {
      out += "&" + entity + ";";
    }
    i = end;
  }
  return out;
}

// The value of attribute name in the tag that starts at tag (its "<"), or empty.
std::string Attribute(const std::string& xml, std::size_t tag, const std::string& name) {
  const std::size_t close = xml.find('>', tag);
  const std::string key = " " + name + "=\"";
  const std::size_t at = xml.find(key, tag);
  if (at == std::string::npos || at > close) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = xml.find('"', start);
  if (end == std::string::npos) return {};
  return Unescape(xml.substr(start, end - start));
}

// The message attributes of every child element <element message="..."> in [from, to).
std::vector<std::string> Messages(const std::string& xml, std::size_t from, std::size_t to,
                                  const std::string& element) {
  std::vector<std::string> found;
  const std::string open = "<" + element + " ";
  for (std::size_t at = xml.find(open, from); at != std::string::npos && at < to;
       at = xml.find(open, at + 1))
    found.push_back(Attribute(xml, at, "message"));
  return found;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "\n") + part;
  return text;
}

}  // namespace

SuiteResult ReadGtestXml(const std::string& name, const std::string& xml) {
  SuiteResult result;
  result.name = name;
  for (std::size_t tag = xml.find("<testcase "); tag != std::string::npos;
       tag = xml.find("<testcase ", tag + 1)) {
    const std::size_t close = xml.find('>', tag);
    if (close == std::string::npos) break;
    // A test with neither failure nor skip is written as one empty element.
    const bool empty = xml[close - 1] == '/';
    const std::size_t end = empty ? close : xml.find("</testcase>", close);
    // A failure outside every test (a global set-up) comes as a test without names.
    std::string test = Attribute(xml, tag, "classname") + "." + Attribute(xml, tag, "name");
    if (test == ".") test = "(outside the tests)";
    const std::vector<std::string> failures = Messages(xml, close, end, "failure");
    const std::vector<std::string> skips = Messages(xml, close, end, "skipped");
    if (!failures.empty()) {
      ++result.failed;
      result.failures.push_back({test, Joined(failures)});
    } else if (Attribute(xml, tag, "result") == "skipped" || !skips.empty()) {
      ++result.skipped;
      result.skips.push_back({test, Joined(skips)});
    } else if (Attribute(xml, tag, "status") == "notrun") {
      ++result.skipped;
      result.skips.push_back({test, "disabled"});
    } else {
      ++result.passed;
    }
    if (end == std::string::npos) break;
  }
  return result;
}

}  // namespace bundle
