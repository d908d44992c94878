// International host names in the form that goes to the network.
#pragma once

#include <string>
#include <string_view>

namespace trelliq::pipeline {

// The ASCII (IDNA, UTS #46 non-transitional) form of a host name. A host of
// ASCII characters only comes back unchanged. False when the name holds
// characters that IDNA refuses or breaks one of its rules (empty or
// over-long labels, bad hyphens, bidi or joiner rules); `ascii` is then empty.
bool HostToAscii(std::string_view host, std::string& ascii);

// The host of a URL (as SplitUrl gives it) as a request puts it on the wire:
// its HostToAscii form, an IPv6 address in brackets. False when it has none.
bool NetworkHost(std::string_view host, std::string& wire);

}  // namespace trelliq::pipeline
