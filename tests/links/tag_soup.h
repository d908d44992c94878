// Random tag soup for the differential test of link extraction: pages that
// mix the constructs whose reading decides which links a page has (raw text
// and escapable raw text elements, scripts with escaped parts, foreign
// content and its integration points, tables, framesets, misnested and
// broken markup, comments, character references, NULs and bytes that are
// no character), each written in one of the encoding families a crawl meets.
#pragma once

#include <cstdint>
#include <string>

namespace trelliq::pipeline::testing {

struct SoupPage {
  std::string bytes;   // the page as a server sends it
  std::string family;  // how it is encoded ("gbk", "utf-16le bom", ...)
};

// The same seed gives the same page.
SoupPage GenerateSoup(std::uint64_t seed);

}  // namespace trelliq::pipeline::testing
