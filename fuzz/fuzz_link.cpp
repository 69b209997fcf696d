// The link gate on arbitrary bytes: it never throws, and whatever it lets through is one
// plain http(s) URL whose authority is the host[:port] the browser visits for it:
//   - written back into a link, it reads as itself (the browser's form of a host is final),
//   - it holds nothing a host may not (no separator, user information, "%", "*", raw byte),
//   - it is the host written in the link when that is a plain ASCII name, otherwise the
//     dotted IPv4 address, the bracketed IPv6 address, or the ASCII form that the written
//     international name has as a rule's pattern, and
//   - a port is there exactly when the link names one other than its scheme's default.
// So the rules can never be shown another host than the browser visits.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/url_host.hpp"

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return out;
}

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Four decimal numbers up to 255 without leading zeros, joined by dots.
bool dotted_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = host.find('.', from);
        const std::string_view part = host.substr(from, dot - from);
        if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    return parts == 4;
}

// Whether any dot-separated part of `host` starts with "xn--" in any case.
bool has_punycode_part(std::string_view host) {
    const std::string lowered = lower(host);
    return lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const tolvane::LinkCheck check = tolvane::check_link(link);

    FUZZ_CHECK(printable_ascii(tolvane::shown_link(link)), "a shown link holds raw bytes");
    if (!check.accepted()) {
        FUZZ_CHECK(check.authority.empty(), "a refused link still names an authority");
        return 0;
    }
    const std::string lowered = lower(link);
    FUZZ_CHECK(size <= tolvane::MAX_LINK_BYTES, "an overlong link passed");
    FUZZ_CHECK(lowered.starts_with("http://") || lowered.starts_with("https://"),
               "a link of another scheme passed");
    FUZZ_CHECK(printable_ascii(link) || link.find_first_of(" \t\r\n") == std::string_view::npos,
               "a link with white space passed");
    const std::string& authority = check.authority;
    FUZZ_CHECK(!authority.empty(), "an accepted link without an authority");
    FUZZ_CHECK(authority.find_first_of("/\\?#@ %*") == std::string::npos,
               "the authority holds a separator, user information, a percent sign or a star");
    FUZZ_CHECK(printable_ascii(authority), "the authority holds raw bytes");
    FUZZ_CHECK(lower(authority) == authority, "the authority is not in lower case");
    FUZZ_CHECK(tolvane::link_authority(link) == authority, "the two readings of a link differ");

    // The authority split as the browser writes it: a port follows the last ":" after the
    // host (after the "]" of an IPv6 address).
    const std::size_t host_end = authority.front() == '[' ? authority.find(']') + 1
                                                          : authority.find(':');
    const std::string host = authority.substr(0, host_end);
    const std::string port =
        host_end < authority.size() ? authority.substr(host_end + 1) : std::string();
    FUZZ_CHECK(!host.empty(), "an empty host passed");

    const std::string scheme = lowered.substr(0, lowered.find(':'));
    const std::string rewritten = scheme + "://" + authority + "/";
    FUZZ_CHECK(tolvane::link_authority(rewritten) == authority,
               "the host the rules see does not read as itself");

    // The host and port as the link writes them: after "//" and the last "@", before the
    // first "/", "\\", "?" or "#", the port after the first ":" outside brackets.
    const std::size_t start = link.find("//") + 2;
    const std::size_t end = link.find_first_of("/\\?#", start);
    std::string_view written = link.substr(start, end == std::string_view::npos ? end : end - start);
    if (const std::size_t at = written.rfind('@'); at != std::string_view::npos)
        written.remove_prefix(at + 1);
    const std::size_t colon =
        written.front() == '[' ? written.find(':', written.find(']')) : written.find(':');
    const std::string_view written_host = written.substr(0, colon);
    const std::string_view written_port =
        colon == std::string_view::npos ? std::string_view() : written.substr(colon + 1);

    const unsigned default_port = tolvane::default_port_of(scheme);
    FUZZ_CHECK(port.empty() || (all_digits(port) && port.size() <= 5 && port[0] != '0') ||
                   port == "0",
               "the port is not a plain number");
    if (!port.empty()) {
        FUZZ_CHECK(std::stoul(port) != default_port, "the scheme's default port was kept");
        FUZZ_CHECK(std::stoul(std::string(written_port)) == std::stoul(port),
                   "the port is not the one the link names");
    } else if (!written_port.empty()) {
        FUZZ_CHECK(std::stoul(std::string(written_port)) == default_port,
                   "a port the link names was dropped");
    }

    if (written_host.front() == '[') {
        FUZZ_CHECK(host.front() == '[' && host.back() == ']',
                   "an IPv6 address lost its brackets");
        FUZZ_CHECK(host.find("::") == host.rfind("::"), "an IPv6 address compressed twice");
    } else if (dotted_ipv4(host)) {
        // Any number form may give an address; nothing more to compare.
    } else if (written_host.find('%') != std::string_view::npos) {
        // Percent-decoded first: the reading itself is checked by reading it back above.
    } else if (printable_ascii(written_host) && !has_punycode_part(written_host)) {
        FUZZ_CHECK(host == lower(written_host), "a plain name was not kept as written");
    } else {
        // An international name reads as a rule's pattern written with its letters does.
        FUZZ_CHECK(host == lower(tolvane::pattern_for_link_hosts(written_host)),
                   "an international name reads otherwise as a pattern");
    }
    return 0;
}
