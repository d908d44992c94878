// The editing rules of the task dialogs' URL lists, shared by every front
// end: the start-URL list of a new task and the include and exclude scope
// lists of the properties sheet. Lists hold UTF-8 URLs of at most 511
// characters; the rules never add an entry that an existing entry begins
// with (compared without regard to ASCII letter case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trelliq::task {

// A text that is not a crawlable URL gets "http://" in front only when it
// names no scheme of its own: "ftp://host/file" or "mailto:a@b.c" stay
// refused, while "host:8080/x" (a host and a port) becomes
// "http://host:8080/x".
enum class UrlListKind {
  // Start URLs: a text that is not a crawlable URL gets "http://" in front,
  // then the fragment is cut.
  kStartUrls,
  // Scopes: the fragment and one trailing "/" are cut first, then a text
  // that is not a crawlable URL gets "http://" in front.
  kScopes,
};

enum class AddResult {
  kAdded,
  kAlreadyCovered,  // an entry begins with the URL: nothing added
  kInvalid,         // not a crawlable URL even with "http://" in front (string 251)
};

// The URL that adding `text` would add, normalised by the list's rules, or
// an empty string when the text is not a URL (string 251).
std::string NormaliseTypedUrl(std::string_view text, UrlListKind kind);

// Why NormaliseTypedUrl refuses a text, for a message that says the cause.
enum class UrlRefusal {
  kNone,         // accepted
  kEmpty,        // nothing left once the fragment (and for a scope the slash) is cut
  kTooLong,      // more than 511 characters
  kOtherScheme,  // names a scheme other than http and https ("ftp://", "mailto:")
  kInvalid,      // not a URL even with "http://" in front (a blank, a bad port, no host)
};
UrlRefusal WhyRefused(std::string_view text, UrlListKind kind);

// The scheme a text begins with, without its colon ("ftp" of "ftp://x/",
// "mailto" of "mailto:a@b.c"); empty when it names none. A host followed
// by a colon and a port ("host:8080/x") names none.
std::string_view LeadingScheme(std::string_view text);

// Whether an entry of `list` begins with `url`, ignoring ASCII letter case.
bool ListCovers(const std::vector<std::string>& list, std::string_view url);

// The Add button: normalises `text` and appends it unless the list covers it.
AddResult AddTypedUrl(std::vector<std::string>& list, std::string_view text, UrlListKind kind);

// What ended an import before the end of the text.
enum class ImportStop {
  kNone,            // the whole text was read
  kNotCrawlable,    // a line that is not a crawlable URL as it stands
  kTooLong,         // a line longer than 511 bytes
  kBlankScopeLine,  // a scope line of blanks only
};

struct ImportResult {
  int added = 0;       // entries appended
  int lines_read = 0;  // lines taken in, skipped blank lines included
  // 0 when the whole text was read; else the 1-based number of the line that
  // ended the import, and why.
  int stopped_at_line = 0;
  ImportStop stop = ImportStop::kNone;
};

// The Import button over the whole text of a UTF-8 list file: a byte-order
// mark at its start is skipped (editors on Windows write one); lines end in
// LF or CR LF; each is trimmed of tabs and blanks, blank lines are skipped,
// and the first line that is not a crawlable URL as it stands (no "http://"
// is added) or is longer than 511 bytes ends the import, keeping what came
// before. Start URLs are cut at "#"; scopes also lose one trailing "/".
ImportResult ImportUrlList(std::vector<std::string>& list, std::string_view file_text,
                           UrlListKind kind);

// The Export button: every entry followed by CR LF, no byte-order mark.
std::string ExportUrlList(const std::vector<std::string>& list);

// The longest line the import reads, in bytes.
inline constexpr std::size_t kMaxImportLineBytes = 511;

}  // namespace trelliq::task
