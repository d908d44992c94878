// The per-URL pipeline that real crawls plug into the engine.
#pragma once

#include <memory>
#include <string>

#include "base/program_settings.h"
#include "engine/url_processor.h"

namespace trelliq::pipeline {

struct PipelineOptions {
  ProgramSettings program;  // user agent, accept-language, cookies, charsets
  // The program's own cookie jar ($XDG_DATA_HOME/trelliq/cookies.txt); empty: none.
  std::string cookie_jar_path;
};

// A new pipeline for one run: one cookie store, DNS and TLS-session cache,
// and one pool of reusable connections per host and port, shared by all
// workers of the run.
std::unique_ptr<engine::UrlProcessor> CreatePipeline(const PipelineOptions& options);

}  // namespace trelliq::pipeline
