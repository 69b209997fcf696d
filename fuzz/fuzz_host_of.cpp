// host_of on arbitrary text: the host is what is left of the URL before its first "/" once
// every "https://", then every "http://", has been cut out in one left-to-right pass each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolvane/core/rules.hpp"

namespace {

std::string cut_out(std::string_view text, std::string_view needle) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, needle.size()) == needle) {
            i += needle.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const std::string host = tolvane::host_of(url);

    FUZZ_CHECK(host.find('/') == std::string::npos, "host holds a slash");
    const std::string stripped = cut_out(cut_out(url, "https://"), "http://");
    FUZZ_CHECK(stripped.starts_with(host), "host is not a prefix of the stripped URL");
    FUZZ_CHECK(host.size() == stripped.size() || stripped[host.size()] == '/',
               "host stops before the first slash");
    if (url.find("http") == std::string_view::npos) {
        FUZZ_CHECK(url.starts_with(host), "nothing to strip, yet the host is no prefix");
    }
    FUZZ_CHECK(host.size() <= url.size(), "host longer than the URL");
    return 0;
}
