// Resolution of a link against the URL of the page (or redirect) it came from.
#pragma once

#include <string>
#include <string_view>

namespace trelliq::pipeline {

// `reference` resolved against the absolute URL `base` as RFC 3986 section
// 5.2 does it, with dot segments removed. Leading and trailing blanks and
// control characters of `reference` are dropped and tabs and line breaks
// inside it removed, as browsers do; ASCII characters that a URL cannot hold
// (blanks, quotes, "<", ">" ...) are percent-escaped, while non-ASCII
// characters are kept as UTF-8 characters: they are escaped in the linking
// page's character set only when the URL is requested (EncodeUrl).
//
// Browser habits kept for http and https: "\" counts as "/", and a reference
// "http:g" with the base's own scheme is taken as the relative "g". A
// reference with another scheme ("mailto:", "javascript:") comes back as
// written. The result is empty when it would exceed 511 characters, or when
// `reference` is relative and `base` is not absolute.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace trelliq::pipeline
