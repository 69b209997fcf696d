// The registrable domain of a host: the part a site owner registered, as browsers draw the
// bounds of a site for its cookies ("example.co.uk" for "a.b.example.co.uk"). It is the
// host's public suffix, as the Public Suffix List names it, plus the one label before it.
//
// The list is the system's (Debian's package "publicsuffix"), read through libpsl, which
// picks the newer of that file and the copy libpsl was built with. libpsl is opened with
// dlopen the first time a host is asked about, not linked: tolvane-open needs it only for a
// link no rule knows, and every other link would pay for loading it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The registrable domain of `host`, a host as the rules see it (lower case, an international
// name in its ASCII "xn--" form, no port). A host that is its own registrable domain gives
// itself; a host written with its final dot ("shop.example.co.uk.") is looked up without it
// and gives its domain with the dot ("example.co.uk."). None for a host that has no
// registrable domain: an IP address (IPv4 dotted, IPv6 in brackets), a host that is itself a
// public suffix ("co.uk", "github.io.") and a one-label host such as "localhost"; also none,
// with `problem` saying why, when libpsl or its list cannot be loaded.
std::optional<std::string> registrable_domain(std::string_view host, std::string& problem);

}  // namespace tolvane
