// The shape of the two documents, and reading them as well as that shape allows. Documents
// are generic JSON: a hand-edited file or an imported pack may hold anything. What counts as
// a profile, its rules and a rule's pattern, what each reader puts in place of a missing or
// odd member, and what an edit makes of a shape it cannot use are decided here and nowhere
// else, so an entry of the wrong type is shown as well as it can be and never throws.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/storage.hpp"

namespace tolvane {

// ---- Reading values of any type.

// The member `key` of `value`, or nullptr when value is not an object or lacks it.
// Inline, as resolve_profile calls it once per rule.
inline const Json* member(const Json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// Text shown for a value: a string as itself, nothing for null or a missing value, and
// the compact JSON text for anything else (a number name shows as that number).
std::string text_of(const Json* value);

// Extra arguments as stored: each element of a list as its text (null elements dropped);
// a lone string is one argument.
std::vector<std::string> arguments_of(const Json* value);

// JSON truth value: false, null, 0, "", [] and {} are off; everything else is on.
bool truth_of(const Json& value);

// ---- The profile library.

// The library of a file that is missing or cannot be used: an object whose only member is
// an empty `profiles` list.
Json empty_library();

// The `profiles` list, or nullptr when missing or not a list.
const Json* profiles_of(const Json& library);
Json* profiles_of(Json& library);

// An entry of `profiles` that can be used as a profile: an object. Entries of other types are
// listed (as UNNAMED_PROFILE) but have no rules and are never what a URL resolves to.
inline bool is_profile(const Json& entry) {
    return entry.is_object();
}

// A profile that Match URL can name: one with at least one member. An empty object that the
// fallback resolves to counts as no profile.
inline bool has_members(const Json& profile) {
    return profile.is_object() && !profile.empty();
}

// A profile's `rules` list, or nullptr when missing or not a list.
inline const Json* rules_of(const Json& profile) {
    const Json* rules = member(profile, "rules");
    return rules != nullptr && rules->is_array() ? rules : nullptr;
}

// The pattern a rule is matched with. A rule that is an object without `pattern` has the empty
// pattern; a rule that is not an object, or whose pattern is not text, has none and matches
// nothing (it would otherwise match its JSON spelling).
inline std::optional<std::string_view> pattern_of(const Json& rule) {
    if (!rule.is_object())
        return std::nullopt;
    const Json* pattern = member(rule, "pattern");
    if (pattern == nullptr)
        return std::string_view();
    if (!pattern->is_string())
        return std::nullopt;
    return std::string_view(pattern->get_ref<const std::string&>());
}

// A rule's text in the rules table, which Delete Selected compares: the pattern as stored, or
// its text form when it is not a string (empty when missing, and for a rule that is not an
// object). `scratch` holds a converted text while the result is used.
inline std::string_view pattern_text(const Json& rule, std::string& scratch) {
    const Json* pattern = member(rule, "pattern");
    if (pattern != nullptr && pattern->is_string())
        return pattern->get_ref<const std::string&>();
    scratch = text_of(pattern);
    return scratch;
}

// The name shown for a profile without a `name`, and stored for one saved with a blank name.
inline constexpr const char* UNNAMED_PROFILE = "Unnamed Profile";

// The name shown in the selectors and messages: `name`, or UNNAMED_PROFILE when it has none.
std::string display_name(const Json& profile);

// The name in the form, in the rules table's Profile column and in the line of Save: the
// text of `name`, empty when it has none.
std::string name_of(const Json& profile);

// ---- Links that go to the user's own browser.
//
// A link no rule knows can be remembered as going to the user's own browser (the handler of
// links before Tolvane), so that it is never asked about again. Those rules are kept in the
// library's top-level member `your_browser`, a list of rule objects as a profile's `rules`,
// so packs carry them and an older version keeps them as an unknown member. They concern
// links from other applications only: the window's Match URL and Launch never look at them.
inline constexpr const char* YOUR_BROWSER_MEMBER = "your_browser";
// What stands where a profile's name would: the rules table's Profile column, the chooser.
inline constexpr const char* YOUR_BROWSER_NAME = "Your browser";

// The `your_browser` list, or nullptr when missing or not a list.
const Json* your_browser_rules_of(const Json& library);

// Whether appending to `your_browser` would replace what it holds: a member that is there,
// is not null and is not a list.
bool your_browser_append_replaces(const Json& library);

// Appends {"pattern": pattern} to `your_browser` of an object library (made a list, at the
// end when missing).
void append_your_browser_rule(Json& library, const std::string& pattern);

// Removes the object rules whose pattern text is `pattern` from `your_browser`; rules of
// another kind, and a member that is not a list, are left as they are.
void remove_your_browser_rules(Json& library, const std::string& pattern);

// The rows of the rules table, read straight from a library: one per entry of each profile's
// rules, profile by profile in library order (a profile without rules has none), then one
// per rule of `your_browser`, whose Profile cell is YOUR_BROWSER_NAME.
class RuleRows {
  public:
    explicit RuleRows(const Json& library)
        : profiles_(profiles_of(library)), your_browser_(your_browser_rules_of(library)) {}

    // The number of rows.
    std::size_t size() const;

    // Whether the last group of rows is the `your_browser` list (it has rows).
    bool ends_with_your_browser() const {
        return your_browser_ != nullptr && !your_browser_->empty();
    }

    // Walks the rows in order: `group(name)` for each profile that has rows, before them, with
    // its Profile cell (name_of), and for `your_browser` last; `row(pattern)` for each row,
    // with its Pattern cell (pattern_text), valid during the call. Either returns false to
    // stop the walk, which then returns false.
    template <class Group, class Row>
    bool walk(Group&& group, Row&& row) const {
        std::string scratch;
        const auto rows_of = [&](const Json* rules, std::string name) {
            if (rules == nullptr || rules->empty())
                return true;
            if (!group(std::move(name)))
                return false;
            for (const Json& rule : *rules) {
                if (!row(pattern_text(rule, scratch)))
                    return false;
            }
            return true;
        };
        if (profiles_ != nullptr) {
            for (const Json& profile : *profiles_) {
                if (!rows_of(rules_of(profile), name_of(profile)))
                    return false;
            }
        }
        return rows_of(your_browser_, YOUR_BROWSER_NAME);
    }

  private:
    const Json* profiles_;
    const Json* your_browser_;
};

// Whether an imported document is a profile pack: an object with a `profiles` member.
bool is_profile_pack(const Json& document);

// Shapes that a writing action would have to replace whole to go on; nullopt when none.
std::optional<std::string> library_shape_problem(const Json& library);

// ---- The state document.

inline constexpr const char* DEFAULT_URL = "https://example.com";
inline constexpr const char* DEFAULT_BROWSER = "chromium";

// The state of a file that is missing or cannot be used: the default browser and URL, and
// logging off.
Json default_state();

// Shapes that a write of the state would have to replace whole; nullopt when none.
std::optional<std::string> state_shape_problem(const Json& state);

// The state made writable: a state that is not an object becomes an empty object.
Json& state_for_writing(Json& state);

// The browser and URL of the last launch; the defaults when the state lacks them.
std::string last_browser_of(const Json& state);
std::string last_url_of(const Json& state);

// Whether the state asks for the session log, by truth value (truth_of); off when missing.
bool logging_enabled_of(const Json& state);

// The switch "Ask where links no rule knows open": with it on, a link from another
// application that no rule claims opens the chooser instead of going to the user's browser.
inline constexpr const char* ASK_UNCLAIMED_MEMBER = "ask_unclaimed_links";
// By truth value, as the logging switch; off when missing.
bool ask_unclaimed_of(const Json& state);

// ---- Edits of the library, as the window's actions make them.

// The profile "New Profile" adds: the five members in the order they are written.
Json new_profile_value();

// The `profiles` list, made writable: a library that is not an object, or whose profiles
// are not a list, is made into the shape that can hold a profile, keeping every other member.
Json& profiles_for_writing(Json& library);

// ---- A profile's own browser and browser data.
//
// `browser` names the family an identity's links open in; `browser_data` names the folder of
// its own browser data below the application folder's browser-data/. Both are optional:
// without them a profile behaves as it always did. Packs and hand edits may hold anything
// there, and the value is kept as read; only a launch refuses what it cannot use.

// The browser families a profile may name, in the order the window offers them.
inline constexpr std::array<std::string_view, 4> PROFILE_BROWSERS = {"chromium", "chrome", "brave",
                                                                     "firefox"};

// The longest browser_data name, in bytes.
inline constexpr std::size_t MAX_BROWSER_DATA_BYTES = 100;

// The folder below the application folder that holds every identity's own browser data.
inline constexpr const char* BROWSER_DATA_FOLDER = "browser-data";

// What a profile's `browser` member asks for.
struct BrowserChoice {
    std::string browser;  // one of PROFILE_BROWSERS; empty: the browser of the last launch
    std::string problem;  // why the member cannot be used; empty when it can
};
// Missing, null or blank text: the last launch's browser. Any text is trimmed; a text that
// is not one of PROFILE_BROWSERS, or a value that is not text, is a problem.
BrowserChoice browser_choice_of(const Json& profile);

// What a profile's `browser_data` member asks for.
struct BrowserDataChoice {
    std::optional<std::string> name;  // the folder name; none: the browser's own data
    std::string problem;              // why the member cannot be used; empty when it can
};
// Missing or null: none. Anything else must be a usable name (browser_data_name_problem).
BrowserDataChoice browser_data_of(const Json& profile);

// Why `name` cannot be a folder of browser data, in words that follow "it"; none when it can:
// one plain folder name, not empty, no "/" or "\", not "." or "..", not starting with ".",
// valid UTF-8 without control characters, at most MAX_BROWSER_DATA_BYTES.
std::optional<std::string> browser_data_name_problem(std::string_view name);

// Whether something already lies at a browser_data name below browser-data/ (the caller
// looks; the library itself touches no file).
using BrowserDataOnDisk = std::function<bool(const std::string& name)>;

// A usable browser_data name made from a profile's name: characters a folder name cannot
// hold become "-", leading dots and blanks go, cut to the byte limit on a character's edge
// ("profile" when nothing is left), and " 2", " 3", ... added until neither a profile of
// `library` uses it nor `on_disk` finds it, with one exception: the profile's name itself,
// exactly, when no profile uses it but a folder of that name is there. That folder is taken
// over, so a renamed or re-imported identity finds its data again.
std::string new_browser_data_name(std::string_view profile_name, const Json& library,
                                  const BrowserDataOnDisk& on_disk);

// The texts of the profile form, as typed, with the two identity fields.
struct ProfileForm {
    std::string name;
    std::string user_agent;
    std::string extra_args;
    std::string notes;
    // "Opens links in": a family name, or empty for the last launch's browser. A value that
    // is not a family (kept from a hand edit) is stored back as it is.
    std::string browser{};
    // "Own browser data": ticked keeps the profile's browser_data (or makes one), unticked
    // removes it.
    bool own_browser_data = false;

    bool operator==(const ProfileForm&) const = default;
};

// The profile form's texts for a profile: extra arguments joined by single spaces.
ProfileForm form_of(const Json& profile);

// The profile the form describes: texts trimmed, a blank name stored as UNNAMED_PROFILE,
// extra arguments split at white space, and the `rules` of `previous` kept (an empty list
// when it has none). `browser` follows, when the form names one, and `browser_data` when the
// form ticks it: the one `previous` had, kept through renames, or a new name
// (new_browser_data_name with `library` and `on_disk`).
Json profile_from_form(const ProfileForm& form, const Json& previous, const Json& library,
                       const BrowserDataOnDisk& on_disk);

// The position an action on the current profile works on: `current`, or the last profile
// when the index is past the end. `count` must not be 0.
std::size_t clamped_position(std::size_t current, std::size_t count);

// The current index after the profile at `current` is deleted: the one before it, or the first.
std::size_t position_after_delete(std::size_t current);

// The first profile whose `name` is exactly the string `name`, or nullptr.
Json* find_profile(Json& library, std::string_view name);
const Json* find_profile(const Json& library, std::string_view name);

// Appends the rule {"pattern": pattern} to an object profile; a `rules` member that is
// missing or not a list becomes a list (added at the end when missing).
void append_rule(Json& profile, const std::string& pattern);

// Whether append_rule replaces what the profile's `rules` held: a member that is there, is not
// null and is not a list.
bool append_replaces_rules(const Json& profile);

// Removes the object rules whose pattern text is `pattern` from an object profile. Missing
// (or null) rules become an empty list; rules of another kind are left as they are.
void remove_rules(Json& profile, const std::string& pattern);

}  // namespace tolvane
