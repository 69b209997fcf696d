// Redirect wrappers: links that mail protection, search engines, social sites and chats write
// in place of the link they carry, which they hand on once their check or count is done. The
// rules of a link from another application see the carried link (link.hpp, seen_link); the
// browser still opens the wrapper, so its protection stays in place.
//
// Only forms whose carried link is a plain query parameter are known; those that encode it
// otherwise (Proofpoint's "u=https-3A__", Mimecast's tokens, Bing's base64) stay wrappers to
// the rules. Each host pattern names the wrapper's own domain, never a family of domains
// ("www.google.*" would let anyone's "www.google.attacker.test" borrow an identity).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct LinkWrapper {
    std::string_view service;     // who writes such links
    std::string_view host;        // a host pattern, matched as a link's host is (folded)
    std::string_view path;        // a path pattern, against the path as browser_path reads it
    std::string_view parameters;  // the names of the query parameters that carry the link,
                                  // separated by ","
};

// The known wrappers; docs/open-links.md lists them with their sources.
inline constexpr std::array<LinkWrapper, 24> LINK_WRAPPERS = {{
    {"Microsoft Defender for Office 365 Safe Links (mail)", "*.safelinks.protection.outlook.com",
     "/*", "url"},
    {"Microsoft Safe Links, US government clouds", "*.safelinks.protection.office365.us", "/*",
     "url"},
    {"Microsoft Teams Safe Links", "statics.teams.cdn.office.net",
     "/evergreen-assets/safelinks/*/atp-safelinks.html", "url"},
    {"Google (Gmail, Docs, Search)", "www.google.com", "/url", "q,url"},
    {"Google (Gmail, Docs, Search)", "google.com", "/url", "q,url"},
    {"Facebook", "l.facebook.com", "/l.php", "u"},
    {"Facebook (mobile)", "lm.facebook.com", "/l.php", "u"},
    {"Messenger", "l.messenger.com", "/l.php", "u"},
    {"Instagram", "l.instagram.com", "/", "u"},
    {"Threads", "l.threads.net", "/", "u"},
    {"Slack", "slack-redir.net", "/link", "url"},
    {"YouTube", "www.youtube.com", "/redirect", "q"},
    {"YouTube", "m.youtube.com", "/redirect", "q"},
    {"LinkedIn", "www.linkedin.com", "/redir/redirect", "url"},
    {"LinkedIn", "www.linkedin.com", "/safety/go", "url"},
    {"DuckDuckGo", "duckduckgo.com", "/l/", "uddg"},
    {"Steam", "steamcommunity.com", "/linkfilter/", "url,u"},
    {"VK", "vk.com", "/away.php", "to"},
    {"VK (mobile)", "m.vk.com", "/away.php", "to"},
    {"Reddit", "out.reddit.com", "/*", "url"},
    {"Tumblr", "t.umblr.com", "/redirect", "z"},
    {"Barracuda Email Protection, Link Protection", "linkprotect.cudasvc.com", "/url", "a"},
    {"Symantec (Broadcom) Email Security.cloud, Click-time URL Protection",
     "clicktime.symantec.com", "/*", "u"},
    {"SoundCloud", "exit.sc", "/", "url"},
}};

// The deepest a link is read through wrappers: a wrapper carried by a wrapper carried by a
// wrapper.
inline constexpr int MAX_WRAPPER_DEPTH = 3;

// The query of a link: what follows its first "?" before any "#"; empty when it has none.
std::string_view query_of(std::string_view link);

// The values of every parameter of a query whose name, decoded as a form's name ("+" a space,
// percent-escapes undone), is `name`, decoded the same way, in the query's order.
std::vector<std::string> query_parameters(std::string_view query, std::string_view name);

// The link a known wrapper carries: when `authority` and `path` (as the rules read a link)
// are a wrapper's and `query` names exactly one of its parameters exactly once, that
// parameter's value, unless empty. Servers differ in which of several they follow (the first,
// the last, one spelling of a name or another), so a query naming the link twice carries
// none: the rules then see the wrapper itself. None for any other link.
std::optional<std::string> carried_link(std::string_view authority, std::string_view path,
                                        std::string_view query);

}  // namespace tolvane
