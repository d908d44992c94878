// Link extraction against an independent reading of the same pages: html5lib,
// which follows the HTML standard's tokenizer and tree construction. For
// every page, the links its document holds (HTML a[href], frame[src],
// iframe[src], meta refresh, with the base elements in effect) and its
// title must be what link extraction finds, in order.
//
// What is compared. html5lib gets the page's text as link extraction decodes
// it (same character set, same decoder, NULs kept), so the test also shows
// that reading markup from the bytes and decoding only the kept values
// equals decoding everything first. Its raw attribute values are resolved
// here the way link extraction resolves them (base elements in document
// order, ResolveUrl), so the comparison is of which elements are live and
// what their values are, not of two URL resolvers. Links come in the order
// of their start tags, and the copies that tree construction makes of
// formatting elements (reconstruction, the adoption agency) are not links
// of their own: a page's links are those its start tags wrote.
//
// html5lib 1.1 predates some changes of the standard that move elements on
// the stack of open elements; html5lib_links.py brings it up to date (the
// current adoption agency algorithm; "</br>" and "</p>" leaving foreign
// content; "</br>" ending the frameset-ok flag; the MathML and SVG
// integration points and figcaption, hgroup, main, summary, keygen, source,
// track and search in the special category; "any other end tag" matching
// HTML elements only; hr in a select; whitespace after the body read as
// the body's). The generator leaves out what it still lacks: template
// (html5lib has no template contents), and the elements whose rules it
// predates (dialog, search as a start tag, rb, rtc, menuitem, isindex,
// command). The deliberate differences are listed in ListedDifferences.
//
// TRELLIQ_DIFFERENTIAL_SECONDS runs generated pages for that long instead of
// the fixed seed set (scripts/ci.d/html_differential.sh).
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"
#include "pipeline/link_extraction.h"
#include "pipeline/page_charset.h"
#include "pipeline/url_resolve.h"
#include "tests/links/link_test_support.h"
#include "tests/links/tag_soup.h"

namespace trelliq::pipeline {
namespace {

constexpr std::string_view kPageUrl = "http://site.cn/dir/page.html";

struct Reading {
  std::vector<std::string> links;  // "A <url> <- <referrer>" or "O ..." for frames and refreshes
  std::string title;
};

// Offers nothing to an engine: records what the walk offers.
class OfferedLinks : public testing::RecordingSink {
 public:
  bool AddLink(store::UrlRecord& record) override {
    offered_lines.push_back(std::string(record.level == 2 ? "A " : "O ") + record.url.str() +
                            " <- " + record.referrer.str());
    return true;
  }
  std::vector<std::string> offered_lines;
};

Reading Ours(std::string_view page) {
  std::int32_t failure = 0;
  auto parser = LinkParser::ParseDocument(page, kPageUrl, {}, failure);
  Reading reading;
  if (!parser) return reading;
  OfferedLinks sink;
  parser->ExtractLinks(sink, testing::PageRecord(kPageUrl, 1));
  reading.links = std::move(sink.offered_lines);
  reading.title = parser->PageTitle();
  return reading;
}

// The page's text as link extraction decodes it.
std::string DecodedText(std::string_view page) {
  const ParseOptions defaults;
  PageCharset charset = DetectPageCharset(page, false, defaults.default_charset);
  if (charset.source == PageCharset::Source::kDefault && IsUtf8WithNonAscii(page)) {
    charset = DetectPageCharset(page, true, defaults.default_charset);
  }
  const std::string_view body = page.substr(std::min(charset.bom_bytes, page.size()));
  std::string text;
  if (charset.encoding == "UTF-8") {
    AppendSanitizedUtf8(body, text, /*keep_nul=*/true);
  } else {
    PageDecoder::ForEncoding(charset.encoding)->DecodePiece(body, text, /*keep_nul=*/true);
  }
  return text;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  out.resize(Utf8PrefixBytes(out, kMaxUrlChars));
  return out;
}

// The oracle's events of one page turned into links as link extraction
// turns its own findings into links.
Reading Expected(const std::vector<std::string>& events) {
  Reading reading;
  std::vector<std::string> bases = {std::string(kPageUrl)};
  std::vector<std::string> seen;
  for (const std::string& event : events) {
    if (event.starts_with("ERROR ")) {
      reading.links.push_back("html5lib failed: " + FromHex(std::string_view(event).substr(6)));
      continue;
    }
    const char kind = event[0];
    const std::string value = FromHex(std::string_view(event).substr(2));
    if (kind == 'T') {
      reading.title = CollapseBlanks(value);
      continue;
    }
    const std::string_view trimmed = TrimAny(value, kAsciiWhitespace);
    if (kind == 'B') {
      if (trimmed.empty()) continue;
      std::string base = ResolveUrl(bases.back(), trimmed);
      if (!base.empty()) bases.push_back(std::move(base));
      continue;
    }
    if (trimmed.starts_with('#')) continue;
    const std::string url = ResolveUrl(bases.back(), trimmed);
    if (url.empty() || std::find(seen.begin(), seen.end(), url) != seen.end()) continue;
    seen.push_back(url);
    reading.links.push_back(std::string(kind == 'A' ? "A " : "O ") + url + " <- " + bases.back());
  }
  return reading;
}

std::string OraclePython() { return TRELLIQ_ORACLE_PYTHON; }
std::string OracleScript() {
  return std::string(TRELLIQ_SOURCE_DIR) + "/tests/links/html5lib_links.py";
}

// Runs the oracle over the decoded text of every page; the events of each,
// or an empty vector (with a failure reported) when it could not run.
std::vector<std::vector<std::string>> OracleEvents(const std::vector<std::string>& pages) {
  testing::TempDir dir;
  std::string input;
  for (const std::string& page : pages) {
    const std::string text = DecodedText(page);
    input += "DOC " + std::to_string(text.size()) + "\n" + text + "\n";
  }
  const std::string path = dir.Write("pages.txt", input);
  const std::string command = "'" + OraclePython() + "' '" + OracleScript() + "' '" + path + "'";
  std::vector<std::vector<std::string>> events;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "the oracle failed (" << command
                  << "); it needs python3-html5lib (scripts/setup.sh installs it)";
    return {};
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("DOC ")) {
      events.emplace_back();
    } else if (line != "END" && !events.empty()) {
      events.back().push_back(line);
    }
  }
  if (events.size() != pages.size()) {
    ADD_FAILURE() << "the oracle read " << events.size() << " of " << pages.size() << " pages";
    return {};
  }
  return events;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "    " + line + "\n";
  return out.empty() ? "    (none)\n" : out;
}

// Compares every page; returns the number that differ, each reported.
int CompareWithOracle(const std::vector<std::string>& pages,
                      const std::vector<std::string>& names) {
  const auto events = OracleEvents(pages);
  if (events.empty()) return static_cast<int>(pages.size());
  int differing = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Reading ours = Ours(pages[i]);
    const Reading expected = Expected(events[i]);
    if (ours.links == expected.links && ours.title == expected.title) continue;
    ++differing;
    // TRELLIQ_DIFFERENTIAL_DUMP names a folder for the pages that differ.
    if (const char* dump = std::getenv("TRELLIQ_DIFFERENTIAL_DUMP")) {
      std::string file = names[i];
      for (char& c : file) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      std::ofstream(std::string(dump) + "/" + file + ".html", std::ios::binary) << pages[i];
    }
    if (differing > 10) continue;  // the first ones tell enough
    ADD_FAILURE() << names[i] << "\n  page: " << Printable(pages[i])
                  << "\n  decoded: " << Printable(DecodedText(pages[i])) << "\n  ours:\n"
                  << Lines(ours.links) << "  title \"" << ours.title << "\"\n  oracle:\n"
                  << Lines(expected.links) << "  title \"" << expected.title << "\"";
  }
  return differing;
}

TEST(HtmlDifferentialTest, GeneratedTagSoupReadsAsTheOracleReadsIt) {
  const char* seconds_text = std::getenv("TRELLIQ_DIFFERENTIAL_SECONDS");
  const double seconds = seconds_text ? std::atof(seconds_text) : 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // TRELLIQ_DIFFERENTIAL_SEED repeats a run that found a difference.
  const char* seed_text = std::getenv("TRELLIQ_DIFFERENTIAL_SEED");
  std::uint64_t seed = seed_text     ? std::strtoull(seed_text, nullptr, 10)
                       : seconds > 0 ? static_cast<std::uint64_t>(std::time(nullptr)) << 20
                                     : 1;
  std::printf("differential: pages from seed %llu\n", static_cast<unsigned long long>(seed));
  int pages_run = 0;
  int differing = 0;
  do {
    std::vector<std::string> pages;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i, ++seed) {
      testing::SoupPage page = testing::GenerateSoup(seed);
      names.push_back("seed " + std::to_string(seed) + " (" + page.family + ")");
      pages.push_back(std::move(page.bytes));
    }
    differing += CompareWithOracle(pages, names);
    pages_run += static_cast<int>(pages.size());
  } while (std::chrono::steady_clock::now() < deadline && differing == 0);
  EXPECT_EQ(differing, 0) << "of " << pages_run << " pages";
  if (seconds > 0) std::printf("differential: %d pages, %d differ\n", pages_run, differing);
}

TEST(HtmlDifferentialTest, TrickyPagesOfTheCorpusReadAsTheOracleReadsThem) {
  const std::filesystem::path folder =
      std::filesystem::path(TRELLIQ_SOURCE_DIR) / "tests/links/corpus";
  std::vector<std::string> pages;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    pages.push_back(bytes.str());
    names.push_back(entry.path().filename().string());
  }
  ASSERT_GE(pages.size(), 10u);
  EXPECT_EQ(CompareWithOracle(pages, names), 0);
}

// Where link extraction reads a page differently from html5lib on purpose,
// each case with what each side finds. The test keeps the list honest: a
// case that no longer differs, or differs otherwise, fails.
TEST(HtmlDifferentialTest, ListedDifferences) {
  struct Difference {
    const char* page;
    std::vector<std::string> ours;
    std::vector<std::string> oracle;
    const char* reason;
  };
  const std::string deep = [] {
    std::string page;
    for (int i = 0; i < 600; ++i) page += "<div>";
    return page + "<svg><a href=deep.html>x</a></svg>";
  }();
  const Difference differences[] = {
      {"<template><a href=t.html></a><meta http-equiv=refresh content='0;url=r.html'>"
       "</template><a href=after.html>",
       {"A http://site.cn/dir/after.html <- http://site.cn/dir/page.html"},
       {"A http://site.cn/dir/t.html <- http://site.cn/dir/page.html",
        "O http://site.cn/dir/r.html <- http://site.cn/dir/page.html",
        "A http://site.cn/dir/after.html <- http://site.cn/dir/page.html"},
       "html5lib 1.1 has no template contents: it reads a template as an element of the "
       "page. The standard keeps its content out of the document; browsers neither show "
       "nor follow it until a script clones it, and no script runs here."},
      {deep.c_str(),
       {"A http://site.cn/dir/deep.html <- http://site.cn/dir/page.html"},
       {},
       "Beyond 512 open elements a start tag counts as an element that closes at once, so "
       "that no page can make the stack of open elements (and each token's work) grow "
       "without bound; browsers cap the depth of their trees as well. No real page nests "
       "that deep."},
  };
  std::vector<std::string> pages;
  for (const Difference& d : differences) pages.emplace_back(d.page);
  const auto events = OracleEvents(pages);
  ASSERT_EQ(events.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Difference& d = differences[i];
    EXPECT_EQ(Ours(pages[i]).links, d.ours) << d.reason;
    EXPECT_EQ(Expected(events[i]).links, d.oracle) << d.reason;
  }
}

}  // namespace
}  // namespace trelliq::pipeline
