// Link extraction as it was before the tokenizer of its own (libxml2's HTML
// parser behind a guard that patched its reading), for the benchmark.
#pragma once

#include <memory>
#include <string_view>

#include "pipeline/link_extraction.h"

namespace trelliq::bench {

std::unique_ptr<pipeline::LinkParser> PreviousParseDocument(std::string_view document,
                                                            std::string_view final_url,
                                                            const pipeline::ParseOptions& options);

}  // namespace trelliq::bench
