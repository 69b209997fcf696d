// Asking the user where a link opens: what tolvane-open hands the chooser (tolvane-choose)
// and what the chooser answers, one JSON document each way, with the same code on both sides;
// and the ways a choice can be remembered for the link's host.
//
// The request, on the chooser's standard input:
//   {"link": "https://a.b.example.co.uk:8080/x", "host": "a.b.example.co.uk:8080",
//    "profiles": [{"name": "Work", "detail": "firefox, own data"}, ...],
//    "your_browser": "Firefox ESR",
//    "remember": [{"label": "this site", "patterns": ["a.b.example.co.uk:8080"]},
//                 {"label": "the whole domain",
//                  "patterns": ["example.co.uk:8080", "*.example.co.uk:8080"]}]}
// "profiles" are in library order; "detail", "your_browser" and "remember" may be left out.
// Members the reader does not know are passed over.
//
// The answer, one line on the chooser's standard output:
//   {"choice": 0, "remember": 1}   the first profile, remembered with the second option
//   {"choice": "your_browser", "remember": null}
//   {"choice": null, "remember": null}   nothing opens (Escape, the window closed)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Exit statuses of tolvane-choose: anything but CHOOSE_ANSWERED comes with a line on its
// standard error and no answer.
inline constexpr int CHOOSE_ANSWERED = 0;
inline constexpr int CHOOSE_NO_WINDOW = 1;    // no display, or the answer could not be written
inline constexpr int CHOOSE_BAD_REQUEST = 2;  // the request could not be read

// One entry of the chooser: "Work — firefox, own data".
struct ChoiceProfile {
    std::string name;
    std::string detail;  // may be empty
    bool operator==(const ChoiceProfile&) const = default;
};

// One way to remember a choice: the words the chooser shows after "Remember for" and the
// rule patterns it stands for.
struct RememberOption {
    std::string label;
    std::vector<std::string> patterns;  // never empty
    bool operator==(const RememberOption&) const = default;
};

struct ChoiceRequest {
    std::string link;                     // as it was clicked
    std::string host;                     // the host the rules see, with its port when named
    std::vector<ChoiceProfile> profiles;  // library order
    std::string your_browser;             // what "Your browser" opens in ("Firefox ESR")
    std::vector<RememberOption> remember;
    bool operator==(const ChoiceRequest&) const = default;
};

struct ChoiceAnswer {
    enum class Open { nothing, profile, your_browser };
    Open open = Open::nothing;
    std::size_t profile = 0;              // index into the request's profiles, for Open::profile
    std::optional<std::size_t> remember;  // index into the request's remember options
    bool operator==(const ChoiceAnswer&) const = default;
};

// The request as the chooser reads it: one line of JSON and a line feed.
std::string choice_request_text(const ChoiceRequest& request);

// The request in `text`; none, with `problem` saying what is wrong in one sentence, when it is
// not a request (not JSON, a member missing or of the wrong kind, an empty name or pattern).
std::optional<ChoiceRequest> read_choice_request(std::string_view text, std::string& problem);

// The answer as tolvane-open reads it: one line of JSON and a line feed.
std::string choice_answer_text(const ChoiceAnswer& answer);

// The answer in `text` to `request`; none, with `problem` set, when it is not one line of JSON
// naming a profile of the request, "your_browser" or nothing, and a remember option of the
// request or nothing (a remember option without a choice is no answer either).
std::optional<ChoiceAnswer> read_choice_answer(std::string_view text, const ChoiceRequest& request,
                                               std::string& problem);

// The labels of the remember options this file makes.
inline constexpr const char* REMEMBER_THIS_SITE = "this site";
inline constexpr const char* REMEMBER_WHOLE_DOMAIN = "the whole domain";

// The ways to remember a choice for `authority`, the host the rules see with its port when the
// link names one ("shop.example:8443", "[::1]:8080"): "this site", the authority itself (a
// pattern in brackets is matched as an IPv6 address); then, when the host has a registrable
// domain (public_suffix), "the whole domain", that domain and "*." before it, each with the
// port (and the final dot when the host has one). A host that is its own registrable domain
// gets both patterns too; an IP address, a one-label host and a host that is a public suffix,
// with or without its final dot, get "this site" alone. Callers may append options of their
// own. The second form says in `problem` why the whole domain is not offered when the list
// could not be read.
std::vector<RememberOption> remember_options(std::string_view authority);
std::vector<RememberOption> remember_options(std::string_view authority, std::string& problem);

// Whether remembering by `option` keeps a rule "from NAME": one that takes every link the
// application hands over, whatever its host, and so also links that another profile's rules
// name when its profile comes first.
bool remembers_by_application(const RememberOption& option);

}  // namespace tolvane
