// The scope rule: whether a URL lies inside the task's search range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelliq::pipeline {

bool ScopeMatches(std::string_view url, std::string_view scope);
bool IsIncluded(std::string_view url, const std::vector<std::string>& includeds);
bool IsExcluded(std::string_view url, const std::vector<std::string>& excludeds);
// True when the URL must not be crawled: outside every include scope (an
// empty list includes everything), inside an exclude scope, or on the host
// "localhost" or "127.0.0.1" in any letter case. The lists are the run's own
// copy, which nothing changes while workers read it.
bool IsFiltered(std::string_view url, const std::vector<std::string>& includeds,
                const std::vector<std::string>& excludeds);

}  // namespace trelliq::pipeline
