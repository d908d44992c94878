// The site and settings the crash test and its child share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/engine/scripted_pipeline.h"

namespace trelliq::engine::testing {

inline constexpr int kCrashDepth = 4;
inline constexpr int kCrashWorkers = 6;

inline std::map<std::string, ScriptedCase> CrashSite(std::vector<std::string>& start_urls) {
  return TreeSite("http://crash.example/", 7, 5, kCrashDepth, start_urls);
}

}  // namespace trelliq::engine::testing
