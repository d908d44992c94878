// Real URLs whose HashUrl ids are equal, for tests of what the history does
// with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/url_helpers.h"

namespace trelliq::store::testing {

// Two URLs of one shape (numbered pages in numbered folders under `prefix`)
// whose HashUrl ids are equal, found by trying them in order: about 1300
// tries.
inline std::pair<std::string, std::string> CollidingUrls(const std::string& prefix) {
  std::map<std::uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    std::string url =
        prefix + "p" + std::to_string(i / 100) + "/s" + std::to_string(i % 100) + ".html";
    const auto [it, fresh] = seen.emplace(HashUrl(url), url);
    if (!fresh) return {it->second, url};
  }
}

}  // namespace trelliq::store::testing
