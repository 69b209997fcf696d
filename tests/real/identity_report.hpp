// What the loopback page reports from each place a script can run, with the client hints of
// every request a launch made, and the Markdown rows of the README's table built from them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace tolvane::real {

// As the page names them, in the order the table lists them.
inline const std::vector<std::string>& identity_contexts() {
    static const std::vector<std::string> contexts = {"main frame", "about:blank iframe", "iframe",
                                                      "script worker", "blob worker"};
    return contexts;
}

// The request that brought a context's document or script; the others are made in place.
inline std::optional<std::string> context_request(const std::string& context,
                                                  const std::string& number) {
    if (context == "main frame")
        return "/page/" + number;
    if (context == "iframe")
        return "/frame/" + number;
    if (context == "script worker")
        return "/worker/" + number + ".js";
    return std::nullopt;
}

struct ContextFacts {
    std::optional<std::string> error;  // the context could not be measured
    std::optional<std::string> user_agent;
    std::optional<std::string> platform;
    std::optional<std::string> oscpu;  // none where the browser has no navigator.oscpu
    std::optional<std::string> app_version;
    bool has_ua_data = false;  // navigator.userAgentData exists
    std::vector<std::string> brands;
    std::string ua_data_platform;
    bool mobile = false;
};

struct IdentitySeen {
    bool reported = false;
    std::map<std::string, ContextFacts> contexts;
    std::vector<Request> requests;  // every request of the launch, the first included
};

inline std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Waits for the page's /identity report of the launch that opened `page` ("/page/N").
inline IdentitySeen identity_seen(const LoopbackServer& server, const std::string& page) {
    IdentitySeen seen;
    const std::string number = page.substr(6);
    const std::optional<Request> report = server.wait_for("/identity/" + number);
    for (const Request& request : server.requests()) {
        const std::string& path = request.path;
        if (path == page || path == "/frame/" + number || path == "/worker/" + number + ".js" ||
            path.rfind("/report/" + number + "?", 0) == 0 ||
            path.rfind("/identity/" + number + "?", 0) == 0) {
            seen.requests.push_back(request);
        }
    }
    if (!report)
        return seen;
    const auto data = query_value(report->path, "data");
    const nlohmann::json all = nlohmann::json::parse(data.value_or(""), nullptr, false);
    if (!all.is_object())
        return seen;
    seen.reported = true;
    for (const auto& [context, facts] : all.items()) {
        ContextFacts found;
        if (!facts.is_object()) {
            found.error = "not an object";
        } else {
            found.error = text_member(facts, "error");
            found.user_agent = text_member(facts, "userAgent");
            found.platform = text_member(facts, "platform");
            found.oscpu = text_member(facts, "oscpu");
            found.app_version = text_member(facts, "appVersion");
            const auto data_member = facts.find("userAgentData");
            if (data_member != facts.end() && data_member->is_object()) {
                found.has_ua_data = true;
                for (const auto& brand : data_member->value("brands", nlohmann::json::array()))
                    found.brands.push_back(brand.is_string() ? brand.get<std::string>() : "?");
                found.ua_data_platform = text_member(*data_member, "platform").value_or("?");
                found.mobile = data_member->value("mobile", false);
            }
        }
        seen.contexts[context] = found;
    }
    return seen;
}

// The client-hint headers of one request, by lower-case name.
inline std::map<std::string, std::string> client_hints(const Request& request) {
    std::map<std::string, std::string> hints;
    for (const auto& [name, value] : request.headers) {
        if (name.rfind("sec-ch-ua", 0) == 0)
            hints[name] = value;
    }
    return hints;
}

// --- The README table ------------------------------------------------------------------------

inline std::string markdown_code(const std::string& text) {
    if (text.empty())
        return "(empty)";
    std::string escaped;
    for (char c : text) {
        if (c == '|')
            escaped += '\\';
        escaped += c;
    }
    return "`" + escaped + "`";
}

inline std::string markdown_header() {
    return "| Launch | Context | `userAgent` | `platform` | `oscpu` | `appVersion` | "
           "`userAgentData` | `Sec-CH-UA` / `-Platform` / `-Mobile` of its request |\n"
           "|---|---|---|---|---|---|---|---|";
}

inline std::string markdown_row(const std::string& launch, const std::string& context,
                                const std::string& user_agent, const ContextFacts& facts,
                                const std::optional<Request>& request) {
    const auto shown = [](const std::optional<std::string>& value) {
        return value ? markdown_code(*value) : std::string("none");
    };
    std::string row = "| " + launch + " | " + context + " | ";
    if (facts.error) {
        return row + "not measured: " + markdown_code(*facts.error) + " | | | | | |";
    }
    row += (facts.user_agent == user_agent ? "as given" : shown(facts.user_agent)) + " | ";
    row += shown(facts.platform) + " | " + shown(facts.oscpu) + " | ";
    const std::size_t slash = user_agent.find('/');
    if (facts.app_version && slash != std::string::npos &&
        *facts.app_version == user_agent.substr(slash + 1)) {
        row += "`userAgent` after `Mozilla/`";
    } else {
        row += shown(facts.app_version);
    }
    row += " | ";
    if (!facts.has_ua_data) {
        row += "none";
    } else {
        std::string brands;
        for (const std::string& brand : facts.brands)
            brands += (brands.empty() ? "" : ", ") + brand;
        row += "brands " + (brands.empty() ? std::string("none") : markdown_code(brands)) +
               ", platform " + markdown_code(facts.ua_data_platform) +
               (facts.mobile ? ", mobile" : ", not mobile");
    }
    row += " | ";
    if (!request) {
        row += "(made in place, no request)";
    } else {
        auto hints = client_hints(*request);
        if (hints.empty()) {
            row += "none sent";
        } else {
            std::string cell;
            for (const char* name : {"sec-ch-ua", "sec-ch-ua-platform", "sec-ch-ua-mobile"}) {
                const auto found = hints.find(name);
                cell += (cell.empty() ? "" : " / ") +
                        (found == hints.end() ? std::string("none") : markdown_code(found->second));
                if (found != hints.end())
                    hints.erase(found);
            }
            for (const auto& [name, value] : hints)
                cell += ", " + name + ": " + markdown_code(value);
            row += cell;
        }
    }
    return row + " |";
}

}  // namespace tolvane::real
