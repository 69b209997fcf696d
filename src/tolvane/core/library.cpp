/*
 * Reads and edits the profile library and the state document as generic JSON held in memory.
 * Readers go through `member` and fall back to empty text, a default or nullptr, so a value of the
 * wrong type goes no further than the reader that meets it. Writers do the opposite and replace
 * what they cannot use by an empty list or object. A caller that must not lose such a value
 * therefore asks the matching shape or "replaces" function first, as remember_rule does. No file
 * is touched here: whether a browser data folder exists is asked through the caller's `on_disk`.
 */
#include "tolvane/core/library.hpp"

#include <algorithm>
#include <utility>

#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

// Copied into each new profile as plain text, so changing it here leaves profiles already made
// with their old value.
const char* const NEW_PROFILE_USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/145.0.0.0 Safari/537.36";

// Drops the object rules whose pattern text is `pattern` from a list of rules; anything else
// in it, and a value that is not a list, stays as it is.
void remove_rules_from(Json& rules, const std::string& pattern) {
    if (!rules.is_array())
        return;
    // Survivors are moved to a second list in their old order; `rules` is left with moved-out
    // elements until the assignment at the end replaces it.
    Json kept = Json::array();
    std::string scratch;
    for (Json& rule : rules) {
        // The object test comes first because pattern_text is empty for a rule that is not an
        // object. Removing "" drops {} and {"pattern": ""} but keeps a bare 5; removing "7" also
        // drops {"pattern": 7}.
        if (!rule.is_object() || pattern_text(rule, scratch) != pattern)
            kept.push_back(std::move(rule));
    }
    rules = std::move(kept);
}

}  // namespace

std::string text_of(const Json* value) {
    if (value == nullptr || value->is_null())
        return {};
    if (value->is_string())
        return value->get_ref<const std::string&>();
    // The replace handler matters: by default, dump throws on a string that is not valid UTF-8.
    // Here the bad bytes come out as the replacement character, and other non-ASCII text stays
    // unescaped.
    return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> arguments_of(const Json* value) {
    std::vector<std::string> arguments;
    if (value == nullptr || value->is_null())
        return arguments;
    // Any lone value counts as one argument, not only a string: 5 gives "5", and an object gives
    // its JSON text.
    if (!value->is_array()) {
        arguments.push_back(text_of(value));
        return arguments;
    }
    arguments.reserve(value->size());
    for (const Json& element : *value) {
        // Only null is dropped. ["--a", null, "", 5] gives "--a", an empty argument and "5".
        if (!element.is_null())
            arguments.push_back(text_of(&element));
    }
    return arguments;
}

bool truth_of(const Json& value) {
    // Switching on the stored type means each `get` asks for the type that is there, so none can
    // throw. Text counts by length alone: "false" and "0" are on.
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        case Json::value_t::binary:
            return true;
        default:
            return false;
    }
}

Json empty_library() {
    Json library = Json::object();
    library["profiles"] = Json::array();
    return library;
}

const Json* profiles_of(const Json& library) {
    const Json* profiles = member(library, "profiles");
    return profiles != nullptr && profiles->is_array() ? profiles : nullptr;
}

Json* profiles_of(Json& library) {
    // The cast to const picks the other overload; without it this function would call itself.
    // Casting back only restores the write access the caller already had.
    return const_cast<Json*>(profiles_of(static_cast<const Json&>(library)));
}

std::string display_name(const Json& profile) {
    const Json* name = member(profile, "name");
    // The placeholder is for a missing name or an entry that is not an object. A name that is null
    // or "" shows as empty text.
    return name == nullptr ? std::string(UNNAMED_PROFILE) : text_of(name);
}

std::string name_of(const Json& profile) {
    return text_of(member(profile, "name"));
}

// Must count exactly the rows that `walk` visits: with profiles holding 2, no and 1 rules and 3
// rules in `your_browser`, both give 6.
std::size_t RuleRows::size() const {
    std::size_t count = your_browser_ != nullptr ? your_browser_->size() : 0;
    if (profiles_ != nullptr) {
        for (const Json& profile : *profiles_) {
            if (const Json* rules = rules_of(profile))
                count += rules->size();
        }
    }
    return count;
}

const Json* your_browser_rules_of(const Json& library) {
    const Json* rules = member(library, YOUR_BROWSER_MEMBER);
    return rules != nullptr && rules->is_array() ? rules : nullptr;
}

bool your_browser_append_replaces(const Json& library) {
    const Json* rules = member(library, YOUR_BROWSER_MEMBER);
    // Missing and null are left out because turning them into a list loses nothing.
    return rules != nullptr && !rules->is_null() && !rules->is_array();
}

void append_your_browser_rule(Json& library, const std::string& pattern) {
    // Indexing adds the member as null when it is missing, so the test below handles missing, null
    // and wrong types alike.
    Json& rules = library[YOUR_BROWSER_MEMBER];
    if (!rules.is_array())
        rules = Json::array();
    // The double braces build an object from one key and value pair; single braces would build the
    // two-element list ["pattern", pattern].
    rules.push_back(Json{{"pattern", pattern}});
}

void remove_your_browser_rules(Json& library, const std::string& pattern) {
    if (!library.is_object())
        return;
    // Looked up with `find`, since indexing would add an empty member to a library that has none.
    if (const auto found = library.find(YOUR_BROWSER_MEMBER); found != library.end())
        remove_rules_from(*found, pattern);
}

bool is_profile_pack(const Json& document) {
    return document.is_object() && document.contains("profiles");
}

std::optional<std::string> library_shape_problem(const Json& library) {
    if (!library.is_object())
        return "the top level is not an object";
    const auto found = library.find("profiles");
    // A missing list is no problem, as profiles_for_writing adds one, but a null one is reported.
    // The words go inside brackets in remember_rule's message.
    if (found != library.end() && !found->is_array())
        return "\"profiles\" is not a list";
    return std::nullopt;
}

Json default_state() {
    // The ask_unclaimed_links switch is not written, since ask_unclaimed_of reads a missing member
    // as off.
    Json state = Json::object();
    state["last_browser"] = DEFAULT_BROWSER;
    state["last_url"] = DEFAULT_URL;
    state["logging_enabled"] = false;
    return state;
}

std::optional<std::string> state_shape_problem(const Json& state) {
    if (!state.is_object())
        return "the top level is not an object";
    return std::nullopt;
}

Json& state_for_writing(Json& state) {
    if (!state.is_object())
        state = Json::object();
    return state;
}

std::string last_browser_of(const Json& state) {
    const Json* browser = member(state, "last_browser");
    // Only a missing member gives the default; a null one gives empty text.
    return browser != nullptr ? text_of(browser) : std::string(DEFAULT_BROWSER);
}

std::string last_url_of(const Json& state) {
    const Json* url = member(state, "last_url");
    return url != nullptr ? text_of(url) : std::string(DEFAULT_URL);
}

bool ask_unclaimed_of(const Json& state) {
    const Json* asking = member(state, ASK_UNCLAIMED_MEMBER);
    return asking != nullptr && truth_of(*asking);
}

bool logging_enabled_of(const Json& state) {
    const Json* enabled = member(state, "logging_enabled");
    return enabled != nullptr && truth_of(*enabled);
}

Json new_profile_value() {
    // `browser` and `browser_data` are left out on purpose of their readers: without them the
    // profile uses the last launch's browser and that browser's own data.
    Json profile = Json::object();
    profile["name"] = "New Profile";
    profile["user_agent"] = NEW_PROFILE_USER_AGENT;
    profile["extra_args"] = Json::array();
    profile["notes"] = "Freshly forged identity.";
    profile["rules"] = Json::array();
    return profile;
}

Json& profiles_for_writing(Json& library) {
    if (!library.is_object())
        library = Json::object();
    // The reference returned points into `library`, so it must not be used after that document is
    // replaced or its members change.
    Json& profiles = library["profiles"];
    if (!profiles.is_array())
        profiles = Json::array();
    return profiles;
}

ProfileForm form_of(const Json& profile) {
    // The first four fields are filled by position, so this order must follow their declaration in
    // ProfileForm.
    ProfileForm form{name_of(profile), text_of(member(profile, "user_agent")),
                     join_with_spaces(arguments_of(member(profile, "extra_args"))),
                     text_of(member(profile, "notes"))};
    form.browser = trim(text_of(member(profile, "browser")));
    const Json* data = member(profile, "browser_data");
    // Even an unusable value ticks the box, so that profile_from_form carries it over instead of
    // dropping it.
    form.own_browser_data = data != nullptr && !data->is_null();
    return form;
}

Json profile_from_form(const ProfileForm& form, const Json& previous, const Json& library,
                       const BrowserDataOnDisk& on_disk) {
    // Rules of any shape are carried over as they are: the form never shows them.
    const Json* kept = member(previous, "rules");
    std::string name = trim(form.name);
    if (name.empty())
        name = UNNAMED_PROFILE;
    // Starts from an empty object: a member of `previous` that is not written below does not reach
    // the result.
    Json profile = Json::object();
    profile["name"] = name;
    profile["user_agent"] = trim(form.user_agent);
    profile["extra_args"] = split_whitespace(form.extra_args);
    profile["notes"] = trim(form.notes);
    profile["rules"] = kept != nullptr ? *kept : Json::array();
    // A blank choice leaves the member out, which browser_choice_of reads as the last launch's
    // browser. An unknown name is stored without complaint and reported only when it is read.
    if (std::string browser = trim(form.browser); !browser.empty())
        profile["browser"] = std::move(browser);
    if (form.own_browser_data) {
        // The folder keeps its name through renames: the data in it is the identity's.
        const Json* data = member(previous, "browser_data");
        profile["browser_data"] = data != nullptr && !data->is_null()
                                      ? *data
                                      : Json(new_browser_data_name(name, library, on_disk));
    }
    return profile;
}

BrowserChoice browser_choice_of(const Json& profile) {
    BrowserChoice choice;
    const Json* value = member(profile, "browser");
    if (value == nullptr || value->is_null())
        return choice;
    if (!value->is_string()) {
        choice.problem = "its browser " + text_of(value) + " is not a browser name";
        return choice;
    }
    std::string browser = trim(value->get_ref<const std::string&>());
    if (browser.empty())
        return choice;
    // The comparison is exact after trimming: " brave " is accepted, "Brave" is a problem.
    if (std::find(PROFILE_BROWSERS.begin(), PROFILE_BROWSERS.end(), browser) ==
        PROFILE_BROWSERS.end()) {
        // The names are spelled out by hand, so a change to PROFILE_BROWSERS has to be made here
        // too.
        choice.problem =
            "its browser \"" + browser + "\" is not one of chromium, chrome, brave and firefox";
        return choice;
    }
    choice.browser = std::move(browser);
    return choice;
}

std::optional<std::string> browser_data_name_problem(std::string_view name) {
    if (name.empty())
        return "is empty";
    // Tested before the leading dot, so that these two names get their own message.
    if (name == "." || name == "..")
        return "is \"" + std::string(name) + "\", not a folder name";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "holds \"/\" or \"\\\", so it is not one folder name";
    if (name.front() == '.')
        return "starts with \".\"";
    if (name.size() > MAX_BROWSER_DATA_BYTES)
        return "is longer than " + std::to_string(MAX_BROWSER_DATA_BYTES) + " bytes";
    // decode_utf8 moves `at` past each character, which is why the loop has no step of its own.
    for (std::size_t at = 0; at < name.size();) {
        const char32_t c = decode_utf8(name, at);
        if (c >= INVALID_UTF8_BASE)
            return "is not valid UTF-8";
        // Tested on decoded characters, not bytes: "À" is stored as C3 80, and its second byte
        // alone would look like a control character.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            return "holds a control character";
    }
    return std::nullopt;
}

BrowserDataChoice browser_data_of(const Json& profile) {
    BrowserDataChoice choice;
    const Json* value = member(profile, "browser_data");
    if (value == nullptr || value->is_null())
        return choice;
    if (!value->is_string()) {
        choice.problem = "its browser_data " + text_of(value) + " is not a folder name";
        return choice;
    }
    // Not trimmed, unlike `browser`: the name has to match the folder on disk byte for byte.
    const std::string& name = value->get_ref<const std::string&>();
    if (const std::optional<std::string> problem = browser_data_name_problem(name)) {
        choice.problem = "its browser_data \"" + name + "\" " + *problem;
        return choice;
    }
    choice.name = name;
    return choice;
}

namespace {

// Every browser_data text the library's profiles hold, whatever its use.
std::vector<std::string> browser_data_names(const Json& library) {
    std::vector<std::string> names;
    if (const Json* profiles = profiles_of(library)) {
        for (const Json& profile : *profiles) {
            const Json* value = member(profile, "browser_data");
            // Names that could not be used are collected as well; a value that is not text cannot
            // clash with a folder name.
            if (value != nullptr && value->is_string())
                names.push_back(value->get<std::string>());
        }
    }
    return names;
}

// Cuts `text` to at most `bytes` without splitting a character.
std::string cut_at_character(std::string text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // `end` is the last character edge within the limit. For "aéé" (5 bytes) cut to 4, the edges
    // are 1, 3 and 5, so 3 bytes remain: "aé".
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        decode_utf8(text, at);
        if (at > bytes)
            break;
        end = at;
    }
    text.resize(end);
    return text;
}

}  // namespace

std::string new_browser_data_name(std::string_view profile_name, const Json& library,
                                  const BrowserDataOnDisk& on_disk) {
    std::string base;
    for (std::size_t at = 0; at < profile_name.size();) {
        const std::size_t start = at;
        const char32_t c = decode_utf8(profile_name, at);
        // The same characters that browser_data_name_problem refuses, so the two tests must change
        // together. "a/b" becomes "a-b".
        const bool unusable = c >= INVALID_UTF8_BASE || c < 0x20 || c == 0x7F ||
                              (c >= 0x80 && c <= 0x9F) || c == '/' || c == '\\';
        if (unusable)
            base += '-';
        else
            base.append(profile_name.substr(start, at - start));
    }
    base = trim(base);
    // When only dots and blanks are left, the search finds nothing and returns npos; `min` turns
    // that into the full length, so everything goes.
    base.erase(0, std::min(base.find_first_not_of(". "), base.size()));
    constexpr std::size_t SUFFIX_ROOM = 8;  // " " and a number
    // Cuts to 92 bytes, which leaves room for a blank and seven digits within the limit of 100.
    // Trimmed again because the cut can fall just after a blank.
    base = trim(cut_at_character(base, MAX_BROWSER_DATA_BYTES - SUFFIX_ROOM));
    if (base.empty())
        base = "profile";
    const std::vector<std::string> taken = browser_data_names(library);
    const auto used = [&](const std::string& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end();
    };
    // The identity's own folder, left behind by a rename or an import: its data is this one's.
    if (base == profile_name && !used(base) && on_disk(base))
        return base;
    std::string name = base;
    // Each number is added to `base`, not to the last try: "Work", "Work 2", "Work 3". The loop
    // ends only once `on_disk` has said no, so it must hold a callable.
    for (int number = 2; used(name) || on_disk(name); ++number)
        name = base + " " + std::to_string(number);
    return name;
}

std::size_t clamped_position(std::size_t current, std::size_t count) {
    // With 3 profiles, 5 becomes 2. A `count` of 0 would wrap to the largest value and let
    // `current` through unchanged.
    return std::min(current, count - 1);
}

std::size_t position_after_delete(std::size_t current) {
    return current > 0 ? current - 1 : 0;
}

const Json* find_profile(const Json& library, std::string_view name) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr)
        return nullptr;
    for (const Json& profile : *profiles) {
        const Json* stored = member(profile, "name");
        // The type test has to come before get_ref, which throws on a value that is not a string.
        // A profile named with the number 7 is thus not found by "7", although it is shown that
        // way.
        if (stored != nullptr && stored->is_string() &&
            stored->get_ref<const std::string&>() == name) {
            return &profile;
        }
    }
    return nullptr;
}

Json* find_profile(Json& library, std::string_view name) {
    return const_cast<Json*>(find_profile(std::as_const(library), name));
}

void append_rule(Json& profile, const std::string& pattern) {
    // Patterns already present are not looked for here; remember_rule skips those before it calls
    // this.
    Json& rules = profile["rules"];
    if (!rules.is_array())
        rules = Json::array();
    Json rule = Json::object();
    rule["pattern"] = pattern;
    rules.push_back(std::move(rule));
}

bool append_replaces_rules(const Json& profile) {
    const Json* rules = member(profile, "rules");
    return rules != nullptr && !rules->is_null() && !rules->is_array();
}

void remove_rules(Json& profile, const std::string& pattern) {
    // Indexing adds a missing member as null and the next test makes it a list, so the profile
    // ends up with `rules` even when nothing was removed.
    Json& rules = profile["rules"];
    if (rules.is_null())
        rules = Json::array();
    remove_rules_from(rules, pattern);
}

}  // namespace tolvane
