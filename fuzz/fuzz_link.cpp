// The link gate on arbitrary bytes: it never throws, and whatever it lets through is one
// plain http(s) URL whose authority is the host[:port] the browser visits for it:
//   - written back into a link, it reads as itself (the browser's form of a host is final),
//   - it holds nothing a host may not (no separator, user information, "%", "*", raw byte),
//   - it is the host written in the link when that is a plain ASCII name, otherwise the
//     dotted IPv4 address, the bracketed IPv6 address, or the ASCII form that the written
//     international name has as a rule's pattern, and
//   - a port is there exactly when the link names one other than its scheme's default.
// So the rules can never be shown another host than the browser visits, and what the
// chooser offers to remember for a link is a host rule that claims that link.
//
// And the rules lend an identity to no host they do not name: what they see of an accepted
// link is the host the browser visits, or the host of the link a known wrapper carries (read
// again here from the wrapper table, its query read as a form and the gate, up to three deep,
// a link the query names twice carrying none), and a matched rule's host part matches that
// host (written in lower case, it matches as a plain wildcard).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "tolvane/core/choice.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/link_wrappers.hpp"
#include "tolvane/core/opener.hpp"
#include "tolvane/core/public_suffix.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/text.hpp"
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

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A query's name or value as a form carries it: "+" a space, percent-escapes undone.
std::string form_text(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            text += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 &&
                   hex(raw[i + 2]) >= 0) {
            text += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// The values of every query parameter whose name reads as `name` once decoded, read without
// the core's reader.
std::vector<std::string> parameters(std::string_view link, std::string_view name) {
    std::vector<std::string> values;
    link = link.substr(0, link.find('#'));
    const std::size_t question = link.find('?');
    if (question == std::string_view::npos)
        return values;
    std::string query(link.substr(question + 1));
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (form_text(pair.substr(0, equals)) == name)
            values.push_back(form_text(equals == std::string::npos ? "" : pair.substr(equals + 1)));
        at = end + 1;
    }
    return values;
}

// The authority the rules may see for `link`: read through known wrappers as far as they go.
std::string seen_authority(std::string link) {
    for (int depth = 0; depth <= tolvane::MAX_WRAPPER_DEPTH; ++depth) {
        const tolvane::LinkCheck check = tolvane::check_link(link);
        if (depth == tolvane::MAX_WRAPPER_DEPTH)
            return check.authority;
        std::optional<std::string> carried;
        for (const tolvane::LinkWrapper& wrapper : tolvane::LINK_WRAPPERS) {
            if (!tolvane::wildcard_match(lower(wrapper.host), check.authority) ||
                !tolvane::wildcard_match(wrapper.path, check.path))
                continue;
            // A link named more than once, under any of the wrapper's names, carries none.
            std::vector<std::string> values;
            std::string_view names = wrapper.parameters;
            while (!names.empty()) {
                const std::size_t comma = names.find(',');
                for (std::string& value : parameters(link, names.substr(0, comma)))
                    values.push_back(std::move(value));
                names = comma == std::string_view::npos ? "" : names.substr(comma + 1);
            }
            if (values.size() == 1 && !values.front().empty())
                carried = values.front();
            break;
        }
        if (!carried || !tolvane::check_link(*carried).accepted())
            return check.authority;
        link = *carried;
    }
    return {};
}

// Rules of every form, one profile each, and the authority the rules saw written in capitals.
tolvane::Json library_for(const std::string& seen) {
    std::string upper = seen;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    tolvane::Json profiles = tolvane::Json::array();
    for (const std::string& pattern :
         {std::string("from fuzz*"), std::string("*.Work.Example"), std::string("[::1]:80*"),
          std::string("[0:0::1]"), std::string("WIKI.corp.test/docs/*"),
          std::string("*.safelinks.protection.outlook.com/x/*"), std::string("127.0.0.1"),
          std::string("xn--bcher-kva.example"), upper + "/*/*", upper}) {
        profiles.push_back({{"name", pattern}, {"rules", {{{"pattern", pattern}}}}});
    }
    return {{"profiles", profiles}};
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
    const std::size_t host_end =
        authority.front() == '[' ? authority.find(']') + 1 : authority.find(':');
    const std::string host = authority.substr(0, host_end);
    const std::string port =
        host_end < authority.size() ? authority.substr(host_end + 1) : std::string();
    FUZZ_CHECK(!host.empty(), "an empty host passed");

    const std::optional<tolvane::SeenLink> seen = tolvane::seen_link(link);
    FUZZ_CHECK(seen.has_value(), "an accepted link shows the rules nothing");
    FUZZ_CHECK(seen->authority == seen_authority(std::string(link)),
               "the rules see another host than the browser visits or a known wrapper carries");
    FUZZ_CHECK((seen->unwrapped == 0) == (seen->authority == authority && seen->link == link),
               "a link read through no wrapper shows another one");
    FUZZ_CHECK(!seen->path.empty() && seen->path.front() == '/' &&
                   seen->path.find_first_of("?# ") == std::string::npos,
               "the path the rules see is not a browser's path");
    tolvane::OpenerLookup opener([] {
        return std::optional<tolvane::Opener>(tolvane::Opener{"", "fuzzer"});
    });
    const tolvane::Json library = library_for(seen->authority);
    const tolvane::LinkView view = tolvane::link_view(*seen, &opener);
    if (const tolvane::Json* profile = tolvane::matching_profile(library, view)) {
        const std::string pattern = (*profile)["name"];
        const std::string host_part = lower(pattern.substr(0, pattern.find('/')));
        if (!pattern.starts_with("from ") && !host_part.starts_with("[") &&
            tolvane::is_ascii(host_part)) {
            FUZZ_CHECK(tolvane::wildcard_match(host_part, seen->authority),
                       "a rule matched a host its host part does not name: %s", pattern.c_str());
        }
    }

    // What the chooser offers to remember claims the link it was offered for, and a link
    // cannot make it a rule of another kind (by path or by application).
    for (const tolvane::RememberOption& option : tolvane::remember_options(seen->authority)) {
        bool claims = false;
        for (const std::string& pattern : option.patterns) {
            FUZZ_CHECK(pattern.find('/') == std::string::npos && !pattern.starts_with("from "),
                       "a remembered pattern is not a host pattern: %s", pattern.c_str());
            claims = claims || tolvane::pattern_matches(pattern, view);
        }
        FUZZ_CHECK(claims, "\"%s\" remembered for %s does not claim it", option.label.c_str(),
                   seen->authority.c_str());
        // The whole domain is a registrable domain, never the public suffix above it.
        if (option.label == tolvane::REMEMBER_WHOLE_DOMAIN) {
            const std::string& pattern = option.patterns.front();
            const std::string domain = pattern.substr(0, pattern.rfind(':'));
            std::string problem;
            FUZZ_CHECK(tolvane::registrable_domain(domain, problem) == domain,
                       "the whole domain of %s is no registrable domain: %s",
                       seen->authority.c_str(), pattern.c_str());
        }
    }

    const std::string scheme = lowered.substr(0, lowered.find(':'));
    const std::string rewritten = scheme + "://" + authority + "/";
    FUZZ_CHECK(tolvane::link_authority(rewritten) == authority,
               "the host the rules see does not read as itself");

    // The host and port as the link writes them: after "//" and the last "@", before the
    // first "/", "\\", "?" or "#", the port after the first ":" outside brackets.
    const std::size_t start = link.find("//") + 2;
    const std::size_t end = link.find_first_of("/\\?#", start);
    std::string_view written =
        link.substr(start, end == std::string_view::npos ? end : end - start);
    if (const std::size_t at = written.rfind('@'); at != std::string_view::npos)
        written.remove_prefix(at + 1);
    const std::size_t colon =
        written.front() == '[' ? written.find(':', written.find(']')) : written.find(':');
    const std::string_view written_host = written.substr(0, colon);
    const std::string_view written_port =
        colon == std::string_view::npos ? std::string_view() : written.substr(colon + 1);

    const unsigned default_port = tolvane::default_port_of(scheme);
    FUZZ_CHECK(
        port.empty() || (all_digits(port) && port.size() <= 5 && port[0] != '0') || port == "0",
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
        FUZZ_CHECK(host.front() == '[' && host.back() == ']', "an IPv6 address lost its brackets");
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
