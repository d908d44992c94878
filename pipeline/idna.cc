#include "pipeline/idna.h"

#include <unicode/uidna.h>

#include <memory>

namespace trelliq::pipeline {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool HostToAscii(std::string_view host, std::string& ascii) {
  ascii.clear();
  // ASCII names go out as written: UTS #46 would also lower-case them and
  // refuse names (underscores, for one) that resolvers accept.
  if (IsAscii(host)) {
    ascii.assign(host);
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A UIDNA object is immutable and cheap to open; opening one per call keeps
  // this reentrant without shared state.
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (U_FAILURE(status)) return false;

  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  // The return code says only whether the call worked; whether the name is
  // valid is in the error flags.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) return false;
  out.resize(static_cast<std::size_t>(length));
  ascii = std::move(out);
  return true;
}

bool NetworkHost(std::string_view host, std::string& wire) {
  if (host.empty() || !HostToAscii(host, wire)) {
    wire.clear();
    return false;
  }
  if (wire.find(':') != std::string::npos && wire.front() != '[') wire = "[" + wire + "]";
  return true;
}

}  // namespace trelliq::pipeline
