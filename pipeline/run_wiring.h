// What every front end needs to wire a real run: the pipeline factory that
// run control calls at each Run, and the versions of the libraries in use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/run_control.h"

namespace trelliq::pipeline {

// A factory of the real pipeline for runs, wired from the program's settings
// (reg.ini, read anew at every run), the cookie jar in the user's data folder
// (made when missing) and `on_warning` for what the user should hear: a
// cookie source that cannot be read, a jar that cannot be written or whose
// folder cannot be made. Warnings come on the thread that runs run control
// (the pipeline is made at Run and destroyed when the run ends), once each
// per run; `on_warning` may be empty.
engine::ProcessorFactory MakeRunPipelineFactory(std::function<void(const std::string&)> on_warning);

// Names and versions of the libraries in use, as loaded at run time
// ("SQLite 3.40.1", "libcurl 7.88.1", ...).
std::vector<std::string> LibraryVersions();

}  // namespace trelliq::pipeline
