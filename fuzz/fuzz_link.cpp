// The link gate on arbitrary bytes: it never throws, and whatever it lets through is one
// plain http(s) URL whose authority is a bare host[:port] that the link itself spells out,
// so the rules can never be shown another host than the browser visits.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolvane/core/link.hpp"

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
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
    FUZZ_CHECK(authority.find_first_of("/\\?#@ ") == std::string::npos,
               "the authority holds a separator or user information");
    FUZZ_CHECK(printable_ascii(authority), "the authority holds raw bytes");
    FUZZ_CHECK(lower(authority) == authority, "the authority is not in lower case");
    const std::string host = authority.substr(0, authority.rfind(':'));
    FUZZ_CHECK(!host.empty(), "an empty host passed");
    // The host stands in the link right after "//" or after the last "@" of the authority.
    const std::size_t start = lowered.find("//") + 2;
    const std::size_t end = lowered.find_first_of("/\\?#", start);
    const std::string written = lowered.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t at = written.rfind('@');
    const std::string visited = at == std::string::npos ? written : written.substr(at + 1);
    FUZZ_CHECK(visited.starts_with(host), "the rules see a host the link does not visit");
    FUZZ_CHECK(tolvane::link_authority(link) == authority, "the two readings of a link differ");
    return 0;
}
