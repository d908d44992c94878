// The scope rule: whether a URL lies inside the task's search range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelliq::pipeline {

bool ScopeMatches(std::string_view url, std::string_view scope);
bool IsIncluded(std::string_view url, const std::vector<std::string>& includeds);
bool IsExcluded(std::string_view url, const std::vector<std::string>& excludeds);
// Whether a request to this host (as ConnectHost gives it) would reach this
// machine's own 127.0.0.1 or ::1: "localhost" and the names under it,
// 127.0.0.1 in any spelling, the IPv6 loopback, the IPv4-mapped
// ::ffff:127.0.0.1, and the unspecified 0.0.0.0 and ::, which reach the
// same listeners. Other loopback addresses such as 127.0.0.2 are not.
bool IsLoopbackHost(std::string_view connect_host);

// True when the URL must not be crawled: outside every include scope (an
// empty list includes everything), inside an exclude scope, or on a host
// that IsLoopbackHost refuses, judged as libcurl will connect to it, both
// as the URL reads and in the form the fetch sends (IDNA). The
// lists are the run's own copy, which nothing changes while workers read it.
bool IsFiltered(std::string_view url, const std::vector<std::string>& includeds,
                const std::vector<std::string>& excludeds);

}  // namespace trelliq::pipeline
