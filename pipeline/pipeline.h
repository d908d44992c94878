// The per-URL pipeline that real crawls plug into the engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/program_settings.h"
#include "engine/url_processor.h"

namespace trelliq::pipeline {

struct PipelineOptions {
  ProgramSettings program;  // user agent, accept-language, cookies, charsets
  // The program's own cookie jar ($XDG_DATA_HOME/trelliq/cookies.txt); empty: none.
  std::string cookie_jar_path;
  // A PEM file of trusted certificates for https; empty: the system's CA store.
  std::string ca_bundle_path;
  // The home folder in which the default Firefox profile is looked for when
  // program.cookie_source is empty; empty: $HOME.
  std::string home_dir;
  // Told, once each, of problems the user should hear about that do not stop
  // the run: a cookie source that cannot be read, a jar that cannot be
  // written. The text says what happened and what to do; it never holds a
  // cookie. Called on the thread that creates or destroys the pipeline; must
  // not call back into it. May be empty.
  std::function<void(const std::string& message)> on_warning;
};

// A new pipeline for one run: one cookie store, DNS and TLS-session cache,
// and one pool of reusable connections per host and port, shared by all
// workers of the run. The cookie store starts with the program's jar and the
// user's browser cookies; destroying the pipeline (after the last worker has
// ended) writes the cookies the run's responses set back to the jar.
std::unique_ptr<engine::UrlProcessor> CreatePipeline(const PipelineOptions& options);

}  // namespace trelliq::pipeline
