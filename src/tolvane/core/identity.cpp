#include "tolvane/core/identity.hpp"

#include <array>

#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/…" -> {"Windows NT 10.0",
// "Win64", "x64", "rv:128.0"}. Every browser writes its platform into the first group; later
// groups are engine remarks like "(KHTML, like Gecko)".
std::vector<std::string_view> platform_tokens(std::string_view user_agent) {
    std::vector<std::string_view> tokens;
    const std::size_t open = user_agent.find('(');
    if (open == std::string_view::npos)
        return tokens;
    const std::size_t close = user_agent.find(')', open + 1);
    if (close == std::string_view::npos)
        return tokens;
    std::string_view group = user_agent.substr(open + 1, close - open - 1);
    while (true) {
        const std::size_t semicolon = group.find(';');
        const std::string_view token = trim_blanks(group.substr(0, semicolon));
        if (!token.empty())
            tokens.push_back(token);
        if (semicolon == std::string_view::npos)
            break;
        group.remove_prefix(semicolon + 1);
    }
    return tokens;
}

using Tokens = std::vector<std::string_view>;

// What one platform implies. `found` is the token that named it, `rest` every token after it.
struct PlatformRow {
    std::string_view name;
    bool (*names)(std::string_view token);
    // navigator.platform; empty: the naming token itself ("Linux x86_64", "Linux aarch64").
    std::string_view platform;
    // The word Firefox puts into "5.0 (…)"; empty: the naming token ("Android 14").
    std::string_view firefox_word;
    std::string (*oscpu)(std::string_view found, const Tokens& rest);
};

// The one table. Rows are tried in order, so a token that two rows could claim goes to the
// first: Android user agents say "Linux; Android 14", iOS ones "like Mac OS X".
const std::array<PlatformRow, 6> PLATFORM_ROWS = {{
    {"iOS", [](std::string_view token) { return token.starts_with("iPhone"); }, "iPhone", "iPhone",
     [](std::string_view, const Tokens& rest) {
         for (std::string_view token : rest) {
             if (token.starts_with("CPU "))
                 return std::string(token);
         }
         return std::string("iPhone");
     }},
    {"iOS", [](std::string_view token) { return token.starts_with("iPad"); }, "iPad", "iPad",
     [](std::string_view, const Tokens& rest) {
         for (std::string_view token : rest) {
             if (token.starts_with("CPU "))
                 return std::string(token);
         }
         return std::string("iPad");
     }},
    // Both Firefox and Chrome on Android report this fixed value, whatever the phone's CPU.
    {"Android", [](std::string_view token) { return token.starts_with("Android"); }, "Linux armv81",
     "", [](std::string_view, const Tokens&) { return std::string("Linux armv81"); }},
    // Firefox on Windows writes the same text into oscpu as into the User-Agent, minus rv:.
    {"Windows", [](std::string_view token) { return token.starts_with("Windows"); }, "Win32",
     "Windows",
     [](std::string_view found, const Tokens& rest) {
         std::string oscpu(found);
         for (std::string_view token : rest) {
             if (token == "Win64" || token == "x64" || token == "WOW64")
                 oscpu += "; " + std::string(token);
         }
         return oscpu;
     }},
    {"macOS", [](std::string_view token) { return token == "Macintosh"; }, "MacIntel", "Macintosh",
     [](std::string_view, const Tokens& rest) {
         for (std::string_view token : rest) {
             if (contains(token, "Mac OS X"))
                 return std::string(token);
         }
         // What every Firefox on a Mac reports since its version number was frozen.
         return std::string("Intel Mac OS X 10.15");
     }},
    {"Linux", [](std::string_view token) { return token.starts_with("Linux"); }, "", "X11",
     [](std::string_view found, const Tokens&) { return std::string(found); }},
}};

BrowserFamily family_of(std::string_view user_agent,
                        const std::optional<ImpliedPlatform>& platform) {
    // Every browser on iOS is Safari's engine, whatever name it gives itself (CriOS, FxiOS).
    if (platform && platform->name == "iOS")
        return BrowserFamily::safari;
    const bool webkit = contains(user_agent, "AppleWebKit/");
    if (contains(user_agent, "Firefox/") && !webkit)
        return BrowserFamily::firefox;
    if (contains(user_agent, "Chrome/") || contains(user_agent, "Chromium/"))
        return BrowserFamily::chromium;
    if (webkit && contains(user_agent, "Safari/"))
        return BrowserFamily::safari;
    return BrowserFamily::unknown;
}

std::optional<ImpliedPlatform> platform_of(std::string_view user_agent) {
    const Tokens tokens = platform_tokens(user_agent);
    for (const PlatformRow& row : PLATFORM_ROWS) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (!row.names(tokens[i]))
                continue;
            const Tokens rest(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1, tokens.end());
            ImpliedPlatform implied;
            implied.name = row.name;
            implied.platform = row.platform.empty() ? tokens[i] : row.platform;
            implied.oscpu = row.oscpu(tokens[i], rest);
            implied.app_version =
                "5.0 (" + std::string(row.firefox_word.empty() ? tokens[i] : row.firefox_word) +
                ")";
            return implied;
        }
    }
    return std::nullopt;
}

}  // namespace

ImpliedIdentity implied_identity(std::string_view user_agent) noexcept {
    try {
        ImpliedIdentity identity;
        identity.platform = platform_of(user_agent);
        identity.family = family_of(user_agent, identity.platform);
        // Chromium and Safari report everything after "Mozilla/" as the app version.
        if (identity.platform && (identity.family == BrowserFamily::chromium ||
                                  identity.family == BrowserFamily::safari)) {
            const std::size_t slash = user_agent.find('/');
            identity.platform->app_version = std::string(
                slash == std::string_view::npos ? user_agent : user_agent.substr(slash + 1));
        }
        return identity;
    } catch (...) {
        // Only an allocation can fail here; claiming nothing is the safe answer.
        return ImpliedIdentity{};
    }
}

std::string_view this_machine_platform() noexcept {
    return "Linux";
}

std::vector<std::pair<std::string, std::string>> firefox_identity_prefs(
    std::string_view user_agent) {
    const ImpliedIdentity identity = implied_identity(user_agent);
    if (!identity.platform)
        return {};
    return {{"general.platform.override", identity.platform->platform},
            {"general.oscpu.override", identity.platform->oscpu},
            {"general.appversion.override", identity.platform->app_version}};
}

}  // namespace tolvane
