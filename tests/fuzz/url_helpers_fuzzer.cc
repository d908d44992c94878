// The URL helpers and the resolver on any text: no crash, results within
// their limits, and a resolved web URL resolves to itself again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fixed_text.h"
#include "base/url_helpers.h"
#include "pipeline/url_resolve.h"

namespace {

// Holds when cutting the text at kMaxUrlChars would remove nothing, so the prefix that fits is the
// whole text.
bool WithinLimit(std::string_view text) {
  return trelliq::Utf8PrefixBytes(text, trelliq::kMaxUrlChars) == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view base = input.substr(0, cut);
  // Without a newline, cut is npos and base is the whole input. cut + 1 would then wrap to 0 and
  // make the reference the whole input too, so it is set to empty.
  const std::string_view reference = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  const trelliq::UrlParts parts = trelliq::SplitUrl(base);
  if (!WithinLimit(parts.host) || !WithinLimit(parts.path) || !WithinLimit(parts.extra)) abort();
  // The results of this call and the next two are dropped; they are run for crashes alone.
  trelliq::UrlScheme(base);
  trelliq::UrlPort(base);
  trelliq::UrlFileName(base, true);
  if (trelliq::UrlExtension(base).size() > 6 * 4) abort();
  trelliq::IsCrawlableUrl(base);
  if (trelliq::HashUrl(base) > 0x7FFFFFFFu) abort();

  const std::string resolved = trelliq::pipeline::ResolveUrl(base, reference);
  if (!WithinLimit(resolved)) abort();
  if (trelliq::IsCrawlableUrl(resolved)) {
    std::string again = trelliq::pipeline::ResolveUrl(resolved, "");
    std::string expected = resolved;
    // Both sides lose their fragment, since resolving an empty reference may drop the one in
    // resolved.
    trelliq::StripFragment(expected);
    trelliq::StripFragment(again);
    if (again != expected) abort();
  }
  return 0;
}
