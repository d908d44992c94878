// The rules under the commands: URL list editing, data-view offers, the
// argument parser and the text formats of `show`.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_internal.h"
#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/text_output.h"
#include "engine/run_control.h"
#include "task/data_view.h"
#include "task/url_list_editor.h"

namespace trelliq {
namespace {

using task::AddResult;
using task::UrlListKind;

TEST(UrlListEditorTest, AddFollowsTheListsRules) {
  const std::string long_path(600, 'a');
  struct Case {
    const char* name;
    UrlListKind kind;
    std::vector<std::string> list;
    std::string text;
    AddResult result;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"scheme added, fragment cut",
       UrlListKind::kStartUrls,
       {},
       "example.com/a#part",
       AddResult::kAdded,
       {"http://example.com/a"}},
      {"https kept",
       UrlListKind::kStartUrls,
       {},
       "https://h/x",
       AddResult::kAdded,
       {"https://h/x"}},
      {"an entry begins with it",
       UrlListKind::kStartUrls,
       {"http://h/U1"},
       "http://h/U",
       AddResult::kAlreadyCovered,
       {"http://h/U1"}},
      {"longer than the entry",
       UrlListKind::kStartUrls,
       {"http://h/U1"},
       "http://h/U12",
       AddResult::kAdded,
       {"http://h/U1", "http://h/U12"}},
      {"prefix test ignores case",
       UrlListKind::kStartUrls,
       {"http://H/ABC"},
       "http://h/ab",
       AddResult::kAlreadyCovered,
       {"http://H/ABC"}},
      {"start URL keeps its slash",
       UrlListKind::kStartUrls,
       {},
       "http://h/dir/",
       AddResult::kAdded,
       {"http://h/dir/"}},
      {"not a URL",
       UrlListKind::kStartUrls,
       {"http://h/"},
       "a b c",
       AddResult::kInvalid,
       {"http://h/"}},
      {"ftp even with http in front",
       UrlListKind::kStartUrls,
       {},
       "http:// a b",
       AddResult::kInvalid,
       {}},
      {"longer than 511 characters",
       UrlListKind::kStartUrls,
       {},
       "http://h/" + long_path,
       AddResult::kInvalid,
       {}},
      {"scope loses fragment and slash",
       UrlListKind::kScopes,
       {},
       "http://h/a/#x",
       AddResult::kAdded,
       {"http://h/a"}},
      {"scope gets a scheme", UrlListKind::kScopes, {}, "h/a/", AddResult::kAdded, {"http://h/a"}},
      {"scope covered",
       UrlListKind::kScopes,
       {"http://h/a/b"},
       "http://h/a/",
       AddResult::kAlreadyCovered,
       {"http://h/a/b"}},
      {"scope only a fragment", UrlListKind::kScopes, {}, "#x", AddResult::kInvalid, {}},
      // A text with a scheme of its own never gets "http://" in front.
      {"ftp", UrlListKind::kStartUrls, {}, "ftp://host/file", AddResult::kInvalid, {}},
      {"ftp folder", UrlListKind::kStartUrls, {}, "ftp://x/", AddResult::kInvalid, {}},
      {"mail", UrlListKind::kStartUrls, {}, "mailto:a@b.c", AddResult::kInvalid, {}},
      {"scope ftp", UrlListKind::kScopes, {}, "ftp://x/", AddResult::kInvalid, {}},
      {"http with a bad port",
       UrlListKind::kStartUrls,
       {},
       "http://host:99999/",
       AddResult::kInvalid,
       {}},
      {"port too large", UrlListKind::kStartUrls, {}, "host:99999", AddResult::kInvalid, {}},
      {"host and port",
       UrlListKind::kStartUrls,
       {},
       "host:8080/x",
       AddResult::kAdded,
       {"http://host:8080/x"}},
      {"scope host and port",
       UrlListKind::kScopes,
       {},
       "host:8080/",
       AddResult::kAdded,
       {"http://host:8080"}},
  };
  for (const Case& c : cases) {
    // AddTypedUrl edits the list in place, so each case works on a copy of its const table entry.
    std::vector<std::string> list = c.list;
    EXPECT_EQ(task::AddTypedUrl(list, c.text, c.kind), c.result) << c.name;
    // Also checked for refused and covered texts, which must leave the list exactly as it was.
    EXPECT_EQ(list, c.after) << c.name;
  }
}

// WhyRefused and NormaliseTypedUrl have to agree: a text normalises to an empty string exactly
// when a cause other than kNone is given. A change to the rules of one must be made in the other
// too.
TEST(UrlListEditorTest, RefusalsSayTheirCause) {
  using task::UrlRefusal;
  struct Case {
    std::string text;
    UrlListKind kind;
    UrlRefusal refusal;
  };
  // The causes are told apart by what stands before and after the first colon. "host:99999" is
  // kInvalid and not kOtherScheme, because digits after the colon are read as a port, and 99999 is
  // above the highest port, 65535. Length counts for texts without a scheme as well: "a.example/"
  // with 600 letters is kTooLong for both kinds of list.
  const Case cases[] = {
      {"http://a.example/", UrlListKind::kStartUrls, UrlRefusal::kNone},
      {"a.example", UrlListKind::kStartUrls, UrlRefusal::kNone},
      {"http://a.example/" + std::string(600, 'x'), UrlListKind::kStartUrls, UrlRefusal::kTooLong},
      {"a.example/" + std::string(600, 'x'), UrlListKind::kStartUrls, UrlRefusal::kTooLong},
      {"a.example/" + std::string(600, 'x'), UrlListKind::kScopes, UrlRefusal::kTooLong},
      {"ftp://host/file", UrlListKind::kStartUrls, UrlRefusal::kOtherScheme},
      {"FTP://x/", UrlListKind::kScopes, UrlRefusal::kOtherScheme},
      {"mailto:a@b.c", UrlListKind::kStartUrls, UrlRefusal::kOtherScheme},
      {"javascript:alert(1)", UrlListKind::kStartUrls, UrlRefusal::kOtherScheme},
      {"https://a b/", UrlListKind::kStartUrls, UrlRefusal::kInvalid},
      {"host:99999", UrlListKind::kStartUrls, UrlRefusal::kInvalid},
      {"a b c", UrlListKind::kStartUrls, UrlRefusal::kInvalid},
      {"#x", UrlListKind::kScopes, UrlRefusal::kInvalid},
  };
  for (const Case& c : cases) {
    // The label is cut to 40 characters so that a failing 600-letter case stays readable.
    EXPECT_EQ(task::WhyRefused(c.text, c.kind), c.refusal) << c.text.substr(0, 40);
    EXPECT_EQ(task::NormaliseTypedUrl(c.text, c.kind).empty(), c.refusal != UrlRefusal::kNone)
        << c.text.substr(0, 40);
  }
  struct SchemeCase {
    const char* text;
    const char* scheme;
  };
  for (const SchemeCase& c :
       {SchemeCase{"ftp://x/", "ftp"}, SchemeCase{"mailto:a@b.c", "mailto"},
        SchemeCase{"svn+ssh://h/", "svn+ssh"}, SchemeCase{"host:80", ""},
        SchemeCase{"host:80/a:b", ""}, SchemeCase{"host:8o", "host"},
        SchemeCase{"a.example/x:y", ""}, SchemeCase{"1ab://x", ""}, SchemeCase{":x", ""}}) {
    EXPECT_EQ(task::LeadingScheme(c.text), c.scheme) << c.text;
  }
}

TEST(UrlListEditorTest, ImportStopsAtTheFirstLineThatIsNoUrl) {
  const std::string line_512 = "http://h/" + std::string(503, 'x');
  using task::ImportStop;
  struct Case {
    const char* name;
    UrlListKind kind;
    std::string text;
    std::vector<std::string> after;
    // Counted from 1, with skipped lines included; 0 means that the text was read to its end.
    int stopped_at_line;
    ImportStop stop = ImportStop::kNone;
  };
  const Case cases[] = {
      {"CR LF and LF lines, blanks trimmed",
       UrlListKind::kStartUrls,
       "http://a/1\r\n \thttp://a/2 \t\nhttp://a/3",
       {"http://a/1", "http://a/2", "http://a/3"},
       0},
      {"empty and blank lines skipped",
       UrlListKind::kStartUrls,
       "\n  \nhttp://a/1\n\n",
       {"http://a/1"},
       0},
      {"no scheme is added: the import ends there",
       UrlListKind::kStartUrls,
       "http://a/1\nexample.com/2\nhttp://a/3\n",
       {"http://a/1"},
       2,
       ImportStop::kNotCrawlable},
      {"a byte-order mark is skipped",
       UrlListKind::kStartUrls,
       "\xEF\xBB\xBFhttp://a/1\nhttp://a/2\n",
       {"http://a/1", "http://a/2"},
       0},
      {"only at the start",
       UrlListKind::kStartUrls,
       "http://a/1\n\xEF\xBB\xBFhttp://a/2\n",
       {"http://a/1"},
       2,
       ImportStop::kNotCrawlable},
      {"fragment cut, covered entries skipped",
       UrlListKind::kStartUrls,
       "http://a/12#x\nhttp://a/1\nhttp://A/12\n",
       {"http://a/12"},
       0},
      {"a line over 511 bytes ends it",
       UrlListKind::kStartUrls,
       "http://a/1\n" + line_512 + "\n",
       {"http://a/1"},
       2,
       ImportStop::kTooLong},
      {"a line of 511 bytes is read",
       UrlListKind::kStartUrls,
       line_512.substr(0, 511) + "\n",
       {line_512.substr(0, 511)},
       0},
      {"scopes lose one trailing slash",
       UrlListKind::kScopes,
       "http://a/x/\nhttp://b/#top\n",
       {"http://a/x", "http://b"},
       0},
      {"a scope line of blanks ends it",
       UrlListKind::kScopes,
       "http://a/x\n   \nhttp://b/\n",
       {"http://a/x"},
       2,
       ImportStop::kBlankScopeLine},
      {"an empty scope line is skipped",
       UrlListKind::kScopes,
       "http://a/x\n\nhttp://b/\n",
       {"http://a/x", "http://b"},
       0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list;
    const auto result = task::ImportUrlList(list, c.text, c.kind);
    EXPECT_EQ(list, c.after) << c.name;
    EXPECT_EQ(result.stopped_at_line, c.stopped_at_line) << c.name;
    EXPECT_EQ(result.stop, c.stop) << c.name;
    // Each case starts from an empty list, so the count of added entries equals the final size;
    // covered and skipped lines must not be counted.
    EXPECT_EQ(result.added, static_cast<int>(c.after.size())) << c.name;
  }
}

// The last line ends in CR LF like the others, and non-ASCII text is written as it stands, not
// percent-encoded. Reading the text back must give the same entries in the same order.
TEST(UrlListEditorTest, ExportWritesCrLfLinesThatImportReadsBack) {
  const std::vector<std::string> list = {"http://a/中文", "https://b/x?q=1"};
  const std::string text = task::ExportUrlList(list);
  EXPECT_EQ(text, "http://a/中文\r\nhttps://b/x?q=1\r\n");
  std::vector<std::string> back;
  task::ImportUrlList(back, text, UrlListKind::kStartUrls);
  EXPECT_EQ(back, list);
}

// The offers follow from where a record already is: the queue offers no move to itself, and the
// deleted view offers no delete. Sorting by code is offered for the page and failed tables only,
// sorting by URL for all five.
TEST(DataViewTest, EachViewOffersItsOwnOperations) {
  using store::SortKey;
  using store::StoreTable;
  struct Case {
    StoreTable table;
    bool delete_offered, move_offered, code_sort;
  };
  const Case cases[] = {
      {StoreTable::kQueue, true, false, false},   {StoreTable::kPage, true, true, true},
      {StoreTable::kFiltered, true, true, false}, {StoreTable::kFailed, true, true, true},
      {StoreTable::kDeleted, false, true, false},
  };
  for (const Case& c : cases) {
    const auto name = std::string(store::TableName(c.table));
    EXPECT_EQ(task::ViewOffersDelete(c.table), c.delete_offered) << name;
    EXPECT_EQ(task::ViewOffersMoveToQueue(c.table), c.move_offered) << name;
    EXPECT_EQ(task::ViewOffersSortKey(c.table, SortKey::kCode), c.code_sort) << name;
    EXPECT_TRUE(task::ViewOffersSortKey(c.table, SortKey::kUrl)) << name;
  }
}

TEST(CommandLineTest, ParsesOptionsAgainstTheirSpecs) {
  // The flag says whether the option takes a value. That is why a trailing "--limit" fails for
  // want of one and "--desc=yes" fails for having one.
  const std::vector<cli::OptionSpec> specs = {{"limit", true}, {"desc", false}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> positional;
    // An empty string stands for an option that was not given, matching value_or("") below.
    std::string limit;
  };
  // The first "--" is dropped and all words after it become positional, even "--limit". A word
  // with a single dash, such as "-5", is positional without it.
  const Case cases[] = {
      {"value after the name", {"t", "--limit", "7", "Page"}, true, {"t", "Page"}, "7"},
      {"value after =", {"--limit=8", "t"}, true, {"t"}, "8"},
      {"last value wins", {"--limit=1", "--limit", "2"}, true, {}, "2"},
      {"-- ends the options", {"--", "--limit", "x"}, true, {"--limit", "x"}, ""},
      {"a lone dash is a word", {"-", "-5"}, true, {"-", "-5"}, ""},
      {"unknown option", {"--limt", "3"}, false, {}, ""},
      {"missing value", {"t", "--limit"}, false, {}, ""},
      {"flag with a value", {"--desc=yes"}, false, {}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto parsed = cli::ParseArguments(c.args, specs, error);
    // ASSERT and not EXPECT: the lines below dereference the result, so the test must end here if
    // a parse fails unexpectedly.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(parsed->positional, c.positional) << c.name;
    EXPECT_EQ(parsed->Last("limit").value_or(""), c.limit) << c.name;
  }
}

// An empty optional means refused. Leading zeros do not make a number octal: "0544" is 544, not
// 356. The largest value is 4294967295, and one more is refused, not wrapped round to 0. Signs,
// blanks and trailing letters are refused as well.
TEST(CommandLineTest, UnsignedNumbersAreDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {{"0", 0},           {"0544", 544},       {"4294967295", 4294967295u},
                        {"4294967296", {}}, {"99999999999", {}}, {"", {}},
                        {"-1", {}},         {"+1", {}},          {" 1", {}},
                        {"12a", {}}};
  for (const Case& c : cases) EXPECT_EQ(cli::ParseUnsigned(c.text), c.value) << c.text;
  // The second argument sets a lower maximum, so 6 is refused where 5 is the most allowed.
  EXPECT_EQ(cli::ParseUnsigned("6", 5), std::nullopt);
}

TEST(TextOutputTest, DisplayWidthCountsWideCharactersTwice) {
  struct Case {
    const char* text;
    int width;
  };
  // Width is counted in terminal columns, not bytes or characters: "网页a" is 2 + 2 + 1 = 5. The
  // combining accent after "e" adds nothing. Each byte of broken UTF-8 counts as one column, so
  // the cut sequence "\xE4\xB8" is 2, which matches the one replacement character a byte that
  // Visible puts there.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 4},
      {"网页a", 5},
      {"ＡＢ", 4},
      {"e\xCC\x81", 1},
      {"\xF0\x9F\x98\x80", 2},
      {"\xFF", 1},
      {"\xE4\xB8", 2},
      {"é", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::DisplayWidth(c.text), c.width) << c.text;
}

// Gives the whole output as one string, so the tests compare byte-order mark, padding and line
// ends exactly.
std::string Render(cli::OutputFormat format, const std::vector<cli::Column>& columns,
                   const std::vector<cli::Row>& rows) {
  std::ostringstream out;
  cli::WriteRows(out, format, columns, rows);
  return out.str();
}

// The first text is the heading in tables, TSV and CSV, the second the key in JSON. The first flag
// marks numbers, which JSON writes without quotes; the second decides whether the table shows the
// column. "hidden" is therefore missing from tables but present in the other formats, and each row
// needs four values in this order.
const std::vector<cli::Column> kColumns = {
    {"行号", "row", cli::Align::kRight, true, true},
    {"网址", "url", cli::Align::kLeft, false, true},
    {"深度", "level", cli::Align::kCentre, true, true},
    {"hidden", "note", cli::Align::kLeft, false, false},
};

TEST(TextOutputTest, TableAlignsByDisplayWidth) {
  const std::vector<cli::Row> rows = {{"1", "http://a/中文", "0", "x"},
                                      {"10", "http://b/", "3", "y"}};
  EXPECT_EQ(Render(cli::OutputFormat::kTable, kColumns, rows),
            "行号  网址           深度\n"
            "----  -------------  ----\n"
            "   1  http://a/中文   0\n"
            "  10  http://b/       3\n");
}

TEST(TextOutputTest, TableKeepsEachRowOnOneLineAndShowsControlCharacters) {
  // What a server sent reaches the terminal visibly, never as a command.
  const std::vector<cli::Row> rows = {{"1", "a\tb\nc\x1b]0;x\x07\r\x7f\xC2\x9B\xFF", "0", ""}};
  // Width is measured after the replacement: the URL cell becomes 15 visible characters, hence 15
  // dashes. "\xC2\x9B" is a single control character and gives one replacement mark, the stray
  // "\xFF" another.
  EXPECT_EQ(Render(cli::OutputFormat::kTable, kColumns, rows),
            "行号  网址             深度\n"
            "----  ---------------  ----\n"
            "   1  a␉b␊c␛]0;x␇␍␡\xEF\xBF\xBD\xEF\xBF\xBD   0\n");
}

TEST(TextOutputTest, VisibleTextReplacesWhatATerminalWouldObey) {
  struct Case {
    std::string text, shown;
  };
  // The NUL case passes its length, since a plain literal would end at the NUL. The "31m" literals
  // stand apart because a hex escape takes in all hex digits that follow it. A valid C1 character
  // gives one mark for its two bytes, while malformed UTF-8 gives one for each byte.
  const Case cases[] = {
      {"plain 中文", "plain 中文"},
      {"\x1b[2J", "␛[2J"},
      {std::string("nul\0x", 5), "nul␀x"},
      {"\xC2\x9B"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},                                   // C1 control sequence introducer
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(cli::Visible(c.text), c.shown) << c.text;
}

TEST(TextOutputTest, TsvHasEveryColumnAndNoByteOrderMark) {
  // Tabs, line breaks and backslashes are escaped; everything else is exact.
  const std::vector<cli::Row> rows = {{"1", "http://a/中文\x1b", "0", "tab\there\\\r\n"}};
  // Escaping keeps each record on one line: the tab, backslash, CR and LF in the note become two
  // characters each. The escape byte in the URL passes through unchanged, unlike in the table.
  EXPECT_EQ(Render(cli::OutputFormat::kTsv, kColumns, rows),
            "行号\t网址\t深度\thidden\n"
            "1\thttp://a/中文\x1b\t0\ttab\\there\\\\\\r\\n\n");
}

TEST(TextOutputTest, CsvFollowsRfc4180WithAByteOrderMark) {
  const std::vector<cli::Row> rows = {{"1", "http://a/?x=1,2", "0", "say \"hi\""},
                                      {"2", "中文", "1", "two\r\nlines"}};
  // Only fields with a comma, a quote or a line break are quoted, and a quote inside is doubled. A
  // CR LF within a quoted field stays as it is, so a record may span several lines.
  EXPECT_EQ(Render(cli::OutputFormat::kCsv, kColumns, rows),
            "\xEF\xBB\xBF"
            "行号,网址,深度,hidden\r\n"
            "1,\"http://a/?x=1,2\",0,\"say \"\"hi\"\"\"\r\n"
            "2,中文,1,\"two\r\nlines\"\r\n");
}

TEST(TextOutputTest, JsonEscapesTextAndWritesNumbersBare) {
  const std::vector<cli::Row> rows = {{"1", "a\"b\\c\n中", "0", "\x01\xFF"}};
  EXPECT_EQ(
      Render(cli::OutputFormat::kJson, kColumns, rows),
      "[\n"
      "{\"row\":1,\"url\":\"a\\\"b\\\\c\\n中\",\"level\":0,\"note\":\"\\u0001\xEF\xBF\xBD\"}\n"
      "]\n");
  // No rows must still give a valid, empty array.
  EXPECT_EQ(Render(cli::OutputFormat::kJson, kColumns, {}), "[\n]\n");
}

TEST(CrawlExitCodeTest, TellsOutcomesApart) {
  using engine::StopReason;
  struct Case {
    StopReason reason;
    int write_failures, read_failures;
    int exit_code;
  };
  // Read or write failures outrank the stop reason: a run stopped by the user with 2 read failures
  // gives 1, not 130. Without failures each reason has its own code; 130 is 128 + 2, the shell's
  // status for a program ended by SIGINT.
  const Case cases[] = {
      {StopReason::kCompleted, 0, 0, 0}, {StopReason::kTimeout, 0, 0, 3},
      {StopReason::kDiskLow, 0, 0, 4},   {StopReason::kByUser, 0, 0, 130},
      {StopReason::kCompleted, 1, 0, 1}, {StopReason::kByUser, 0, 2, 1},
  };
  for (const Case& c : cases) {
    engine::RunEndInfo end;
    end.reason = c.reason;
    end.write_failures = c.write_failures;
    end.read_failures = c.read_failures;
    EXPECT_EQ(cli::CrawlExitCode(end), c.exit_code) << static_cast<int>(c.reason);
  }
}

TEST(MessagesTest, SayFillsEachMarkInOrderAndReadsNoArgumentAsAFormat) {
  EXPECT_EQ(cli::Say("a %s b %s c", {"1", "2"}), "a 1 b 2 c");
  // Inserted text is not scanned again. If it were, the "%s" from the first argument would take
  // the "x" and the result would be "x%s".
  EXPECT_EQ(cli::Say("%s%s", {"%s", "x"}), "%sx");
  // A mark without an argument stays in the text, and below a spare argument is ignored; neither
  // is an error.
  EXPECT_EQ(cli::Say("left %s", {}), "left %s");
  EXPECT_EQ(cli::Say("no marks", {"unused"}), "no marks");
}

}  // namespace
}  // namespace trelliq
