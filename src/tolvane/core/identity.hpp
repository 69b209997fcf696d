// What a User-Agent text implies beyond the header: the platform a page expects to find in
// navigator.platform, navigator.oscpu and navigator.appVersion, and which browser family it
// claims. Firefox can be told all three; the Chromium family only the header, so for those
// launches the checks after the start say what still shows. Text in, text out: nothing here
// looks at a browser, a file or a process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

enum class BrowserFamily { unknown, chromium, firefox, safari };

struct ImpliedPlatform {
    std::string name;         // as client hints name it: "Windows", "macOS", "Linux", ...
    std::string platform;     // navigator.platform
    std::string oscpu;        // navigator.oscpu
    std::string app_version;  // navigator.appVersion as the claimed browser derives it
};

struct ImpliedIdentity {
    BrowserFamily family = BrowserFamily::unknown;
    std::optional<ImpliedPlatform> platform;  // none when the text names no platform
};

// Never throws and reads any bytes; only the first parenthesised group names the platform.
ImpliedIdentity implied_identity(std::string_view user_agent) noexcept;

// The platform name client hints carry on this machine, as `Sec-CH-UA-Platform` spells it.
std::string_view this_machine_platform() noexcept;

// The user.js preferences that make a Firefox page see the platform the User-Agent names,
// one `name -> value` pair per preference, in the order they are written. Empty when the text
// names no platform: then Firefox keeps its own values.
std::vector<std::pair<std::string, std::string>> firefox_identity_prefs(
    std::string_view user_agent);

}  // namespace tolvane
