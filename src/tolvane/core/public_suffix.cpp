#include "tolvane/core/public_suffix.hpp"

#include <dlfcn.h>
#include <libpsl.h>

#include <algorithm>

namespace tolvane {

namespace {

constexpr const char* PSL_LIBRARY = "libpsl.so.5";

struct Psl {
    const psl_ctx_t* list = nullptr;  // kept for the life of the process
    decltype(&psl_registrable_domain) registrable = nullptr;
    std::string problem;
};

Psl load_psl() {
    Psl psl;
    void* library = ::dlopen(PSL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        psl.problem = std::string("the library that reads the Public Suffix List (libpsl, ") +
                      PSL_LIBRARY + ") could not be loaded" +
                      (why != nullptr ? ": " + std::string(why) : "");
        return psl;
    }
    const auto latest = reinterpret_cast<decltype(&psl_latest)>(::dlsym(library, "psl_latest"));
    psl.registrable = reinterpret_cast<decltype(&psl_registrable_domain)>(
        ::dlsym(library, "psl_registrable_domain"));
    if (latest == nullptr || psl.registrable == nullptr) {
        psl.problem = std::string("the library that reads the Public Suffix List (") + PSL_LIBRARY +
                      ") lacks its functions";
        return psl;
    }
    // The newer of the system's list and the one libpsl was built with; a null file name
    // stands for the system's list, wherever the distribution put it.
    psl.list = latest(nullptr);
    if (psl.list == nullptr)
        psl.problem = "no Public Suffix List could be read (install the package publicsuffix)";
    return psl;
}

const Psl& psl() {
    static const Psl loaded = load_psl();
    return loaded;
}

// The rules' host of an IP address, without a final dot: IPv6 in brackets, IPv4 in the dotted
// form the gate writes every IPv4 form in. No other host the gate lets through ends in a number.
bool is_ip_address(std::string_view host) {
    if (host.starts_with('[') || host.find(':') != std::string_view::npos)
        return true;
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() &&
           std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host, std::string& problem) {
    // libpsl matches the list's entries against the labels as written: "uk." is no entry, so
    // for "shop.example.co.uk." it falls back on the default rule and answers "co.uk.". The
    // list is asked about the name without its final dot, which is put back on the answer.
    const bool absolute = host.ends_with('.');
    if (absolute)
        host.remove_suffix(1);
    // A one-label host has no suffix to stand under, whatever the list's default rule says;
    // asking libpsl about it is not needed. An empty label is no name at all.
    if (host.empty() || host.find('.') == std::string_view::npos ||
        host.find("..") != std::string_view::npos || host.starts_with('.') || host.ends_with('.') ||
        is_ip_address(host))
        return std::nullopt;
    const Psl& loaded = psl();
    if (loaded.list == nullptr) {
        problem = loaded.problem;
        return std::nullopt;
    }
    const std::string text(host);
    // A pointer into `text`, or null for a host that is itself a public suffix.
    const char* domain = loaded.registrable(loaded.list, text.c_str());
    if (domain == nullptr || *domain == '\0')
        return std::nullopt;
    std::string found(domain);
    if (absolute)
        found += '.';
    return found;
}

}  // namespace tolvane
