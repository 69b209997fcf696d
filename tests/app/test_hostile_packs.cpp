// Profile packs that pass the import test (an object with "profiles") but hold every wrong
// shape the file format allows. Each is imported through the real button and then put
// through the window's actions; nothing may crash, no action may fail, every change must
// stay inside the profile it is about, and members the program does not use must survive.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../support/packs.hpp"
#include "../support/profiles.hpp"
#include "reliability_helpers.hpp"
#include "test_support.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// --- The generator ------------------------------------------------------------------------

enum Shape {
    // make() casts index % SHAPE_COUNT to a Shape, so the values must run from zero without gaps
    // and in the order of SHAPE_NAMES. With 20 shapes, pack 47 gets shape 7, NAME_WRONG_TYPE.
    PROFILES_NUMBER,
    PROFILES_TEXT,
    PROFILES_OBJECT,
    PROFILES_NULL,
    PROFILES_BOOLEAN,
    PROFILES_EMPTY,
    PROFILES_OF_NON_OBJECTS,
    NAME_WRONG_TYPE,
    USER_AGENT_WRONG_TYPE,
    NOTES_WRONG_TYPE,
    EXTRA_ARGS_TEXT,
    EXTRA_ARGS_ODD_ELEMENTS,
    RULES_NOT_A_LIST,
    RULE_ENTRIES_NOT_OBJECTS,
    PATTERN_WRONG_TYPE,
    VERY_LONG_TEXTS,
    DEEP_NESTING,
    NON_ASCII_EVERYWHERE,
    DUPLICATE_KEYS,
    EVERYTHING_AT_ONCE,
    // Must stay last: it sizes SHAPE_NAMES, bounds the cast in make() and sets how many packs the
    // generator test draws.
    SHAPE_COUNT
};

// Indexed by Shape. A missing entry still compiles and leaves a null pointer, from which
// Pack::shape, a std::string, cannot be built; a surplus entry is a compile error.
const char* const SHAPE_NAMES[SHAPE_COUNT] = {
    "profiles is a number",    "profiles is a text",    "profiles is an object",
    "profiles is null",        "profiles is a boolean", "profiles is empty",
    "profiles of non-objects", "name of a wrong type",  "user_agent of a wrong type",
    "notes of a wrong type",   "extra_args is a text",  "extra_args of odd elements",
    "rules is not a list",     "rules of non-objects",  "pattern of a wrong type",
    "very long texts",         "deep nesting",          "non-ASCII everywhere",
    "duplicate keys",          "everything at once"};

// Source of names, notes, arguments and typed rule patterns. The entry with an embedded NUL needs
// its s suffix, as a plain literal would end at the NUL. Because texts are drawn from this short
// list, several profiles in one pack can share a name, which first_named has to cope with.
const std::vector<std::string> TEXTS = {
    "",
    " ",
    "plain",
    "Привет, мир",
    "😀👩‍💻🇺🇦",
    "שלום עולם",
    "مرحبا بالعالم",
    "e\u0301\u0308 combining",
    "line\u2028separator\u2029paragraph",
    "tab\there",
    "new\nline",
    "escape \x1b[31mred",
    "nul\0inside"s,
    "  padded  \u3000",
    "*.shop.test",
    "[a-",
    "\\",
    "\"quoted\"",
    "--flag=a b",
    "$(touch tolvane-pwned) `touch tolvane-pwned`; rm -rf tolvane-pwned &",
    "\u200f\u202eRTL override",
    "Unnamed Profile",
    "New Profile",
};

// Every draw comes from one engine, so a pack depends on the seed and on all make() calls before
// it. To reproduce pack 40, make packs 0 to 39 first. Adding, removing or reordering a draw
// changes the packs that follow, and the standard distributions may give other packs under another
// standard library.
class PackGenerator {
  public:
    explicit PackGenerator(std::uint32_t seed) : random_(seed) {}

    struct Pack {
        std::string shape;
        std::string text;  // the file's text, possibly naming members twice
        Json value;        // what the text means
    };

    // Members written twice so far.
    int decoys() const { return decoys_; }

    // Builds the document first and then writes it as text in one of three ways: with repeated
    // members, in the program's own layout, or in the layout of serialize(). The returned value
    // stays the reference that the tests compare with whatever the reader made of the text.
    Pack make(int index) {
        const auto shape = static_cast<Shape>(index % SHAPE_COUNT);
        Json pack = Json::object();
        const int extras = below(4);
        // Places "profiles" among the other members. With extras at 3 the loop makes four members
        // and profiles_at is 0 to 3, so the list can come first, in between or last, which lets
        // the order checks in step() notice a moved member.
        const int profiles_at = below(extras + 1);
        for (int i = 0; i <= extras; ++i) {
            if (i == profiles_at) {
                pack["profiles"] = profiles(shape);
            } else {
                pack[key()] = shape == DEEP_NESTING ? deep(200) : any(3);
            }
        }
        if (!pack.contains("profiles"))
            pack["profiles"] = profiles(shape);
        // The duplicate shape always repeats members, and about one in ten packs of the other
        // shapes does too. The short circuit means no number is drawn for chance(10) when the
        // shape already decides.
        const bool twice = shape == DUPLICATE_KEYS || chance(10);
        const bool ascii = chance(30);
        std::string text;
        if (twice) {
            text = serialize(pack, true, ascii, shape == DUPLICATE_KEYS);
        } else if (chance(50)) {
            text = to_json_text(pack);  // our own layout
        } else {
            text = serialize(pack, false, ascii, false);
        }
        return {SHAPE_NAMES[shape], text, pack};
    }

  private:
    // Gives 0 to n - 1 and needs n of at least 1, since the distribution requires its lower bound
    // not to exceed its upper one. chance(30) is therefore true for the draws 0 to 29.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    std::string pick_text() {
        return TEXTS[static_cast<std::size_t>(below(static_cast<int>(TEXTS.size())))];
    }

    // The appended number keeps these keys apart from the members the program reads: "profiles2"
    // may become "profiles217", but no result is "profiles", "name" or "pattern". Two calls can
    // return the same key, and then the later value replaces the earlier one.
    std::string key() {
        static const std::vector<std::string> keys = {
            "extra", "meta", "ключ", "🔑", "מפתח", "", "profiles2", "x\u2028y", "Profiles"};
        return keys[static_cast<std::size_t>(below(static_cast<int>(keys.size())))] +
               std::to_string(below(1000));
    }

    // 100,000 characters of two, one and four UTF-8 bytes in turn, 233,333 bytes in all, so a cut
    // at a fixed byte count may well fall inside a character.
    static std::string long_text() {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += (i % 3 == 0) ? "Ж" : (i % 3 == 1 ? "a" : "😀");
        return text;
    }

    Json scalar() {
        switch (below(8)) {
            case 0:
                return nullptr;
            case 1:
                return chance(50);
            case 2:
                return below(2000000) - 1000000;
            case 3:
                // Close to the upper end of what a double can hold, with either sign; it has to
                // come back from text as the same number.
                return 1.5e300 * (chance(50) ? 1 : -1);
            case 4:
                // The largest unsigned 64-bit value. It does not fit a signed 64-bit integer and a
                // double cannot hold it exactly, so a reader that converts it to either would
                // change it.
                return std::uint64_t{18446744073709551615ULL};
            case 5:
                return -0.25;
            default:
                return pick_text();
        }
    }

    // Random value with at most `depth` containers around a scalar. A container gets 0 to 3
    // entries, so empty lists and objects occur as well, and the depth limit guarantees that the
    // recursion ends.
    Json any(int depth) {
        if (depth <= 0 || chance(40))
            return scalar();
        Json value = chance(50) ? Json::array() : Json::object();
        const int n = below(4);
        for (int i = 0; i < n; ++i) {
            if (value.is_array()) {
                value.push_back(any(depth - 1));
            } else {
                // The right side of an assignment is evaluated first, so the inner value is drawn
                // before its key. Splitting this into key first and value second would change the
                // packs a seed gives.
                value[key()] = any(depth - 1);
            }
        }
        return value;
    }

    // Nesting `levels` deep, arrays and objects in turn.
    Json deep(int levels) {
        // Grows from the inside out. Two levels turn a text t into [t, 0] and then into {"level":
        // [t, 0]}; an even number of levels ends with an object outermost.
        Json value = pick_text();
        for (int i = 0; i < levels; ++i) {
            if (i % 2 == 0) {
                value = Json::array({std::move(value), i});
            } else {
                value = Json::object({{"level", std::move(value)}});
            }
        }
        return value;
    }

    // Anything but a text.
    Json not_text() {
        switch (below(6)) {
            case 0:
                return below(100000) - 50000;
            case 1:
                return Json::array({pick_text(), 7, Json::array()});
            case 2:
                return Json::object({{"name", pick_text()}, {"n", 1}});
            case 3:
                return nullptr;
            case 4:
                return chance(50);
            default:
                return 2.5;
        }
    }

    Json rule(Shape shape) {
        // Only about 70 percent of the entries are spoiled, so one list can mix broken entries
        // with real rules. not_text() may also return an object, which here is a rule entry
        // without a pattern.
        if (shape == RULE_ENTRIES_NOT_OBJECTS && chance(70))
            return not_text();
        Json rule = Json::object();
        if (shape == PATTERN_WRONG_TYPE && chance(70)) {
            rule["pattern"] = not_text();
        } else if (shape == VERY_LONG_TEXTS && chance(30)) {
            // When neither the wrong-type nor the long-text branch is taken, one rule in ten is
            // left without a pattern at all. The fixed patterns further down include unfinished
            // brackets, an empty text and non-ASCII ones.
            rule["pattern"] = long_text();
        } else if (!chance(10)) {
            static const std::vector<std::string> patterns = {
                "*", "", "*.example.com", "example.com", "[!a-z]*", "шоп.тест", "*😀*", "[", "?"};
            rule["pattern"] =
                patterns[static_cast<std::size_t>(below(static_cast<int>(patterns.size())))];
        }
        if (chance(30))
            rule[key()] = shape == DEEP_NESTING ? deep(150) : any(2);
        return rule;
    }

    // Each caller passes the shape that spoils its own member, so under NOTES_WRONG_TYPE the notes
    // are not a text while name and user_agent still are. Under EVERYTHING_AT_ONCE each member is
    // spoiled on its own with a 40 percent chance.
    Json member_text(Shape shape, Shape wrong_shape) {
        if (shape == wrong_shape || (shape == EVERYTHING_AT_ONCE && chance(40)))
            return not_text();
        if (shape == VERY_LONG_TEXTS && chance(40))
            return long_text();
        return pick_text();
    }

    // Each known member is left out now and then, so absence is tested along with wrong types: 0.9
    // * 0.85 * 0.85 * 0.85 * 0.9 means that only about half of the profiles carry all five.
    Json profile(Shape shape) {
        Json profile = Json::object();
        if (chance(90))
            profile["name"] = member_text(shape, NAME_WRONG_TYPE);
        if (chance(85))
            profile["user_agent"] = member_text(shape, USER_AGENT_WRONG_TYPE);
        if (chance(85)) {
            if (shape == EXTRA_ARGS_TEXT) {
                // A text where a list belongs. The added word puts a space in it, so taking it as
                // one argument and splitting it at spaces give different results.
                profile["extra_args"] = pick_text() + " --second";
            } else if (shape == EXTRA_ARGS_ODD_ELEMENTS ||
                       (shape == EVERYTHING_AT_ONCE && chance(40))) {
                profile["extra_args"] =
                    Json::array({1, -2.5, Json::array({"nested", Json::array({3})}), nullptr, true,
                                 Json::object({{"k", "v"}}), pick_text()});
            } else if (shape == VERY_LONG_TEXTS && chance(30)) {
                profile["extra_args"] = Json::array({long_text(), "--short"});
            } else {
                profile["extra_args"] = Json::array({pick_text(), pick_text()});
            }
        }
        if (chance(85))
            profile["notes"] = member_text(shape, NOTES_WRONG_TYPE);
        if (chance(90)) {
            if (shape == RULES_NOT_A_LIST || (shape == EVERYTHING_AT_ONCE && chance(30))) {
                // Neither choice is a list, but the object looks like a single rule and the text
                // like a single pattern. The outer Json() gives both branches of the conditional
                // one type.
                profile["rules"] =
                    chance(50) ? Json(Json::object({{"pattern", "*"}})) : Json("*.example.com");
            } else {
                Json rules = Json::array();
                const int n = below(4);
                for (int i = 0; i < n; ++i)
                    rules.push_back(rule(shape));
                profile["rules"] = std::move(rules);
            }
        }
        const int extras = below(3);
        for (int i = 0; i < extras; ++i) {
            profile[key()] = shape == DEEP_NESTING ? deep(200) : any(3);
        }
        return profile;
    }

    // Returns the value stored under "profiles". The shapes that break the list itself are handled
    // in the switch; the others fall through to a list whose profiles carry the defect.
    Json profiles(Shape shape) {
        switch (shape) {
            case PROFILES_NUMBER:
                return below(10) - 5;
            case PROFILES_TEXT:
                return pick_text();
            case PROFILES_OBJECT:
                // The profile sits under the key "0", so code that walks an object as if it were a
                // list would find a plausible entry.
                return Json::object({{"0", profile(EVERYTHING_AT_ONCE)}, {"name", "x"}});
            case PROFILES_NULL:
                return nullptr;
            case PROFILES_BOOLEAN:
                return chance(50);
            case PROFILES_EMPTY:
                return Json::array();
            case PROFILES_OF_NON_OBJECTS: {
                Json list = Json::array(
                    {1, "text", nullptr, Json::array({Json::object()}), false, Json::object()});
                if (chance(50))
                    list.push_back(profile(NON_ASCII_EVERYWHERE));
                // Shuffling moves the non-objects around, so the first entry, which is the one
                // selected after an import, can be any of these types.
                std::shuffle(list.begin(), list.end(), random_);
                return list;
            }
            default:
                break;
        }
        Json list = Json::array();
        // One profile is enough here: name, user_agent, extra_args, notes and three rule patterns
        // can each be a long text, which makes up to seven of them or about 1.6 MB.
        const int n = shape == VERY_LONG_TEXTS ? 1 : 1 + below(4);
        for (int i = 0; i < n; ++i)
            list.push_back(profile(shape));
        return list;
    }

    // JSON text of `value`; with `twice`, some members are first given a decoy value and
    // named again later with their real one, which the reader must take (at the first place).
    std::string serialize(const Json& value, bool twice, bool ascii, bool often) {
        if (value.is_object()) {
            std::vector<std::string> now;
            std::vector<std::string> later;
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Dumping the key as a JSON string gives it its quotes and escapes, which keys
                // holding quotes, line separators or non-ASCII letters may need.
                const std::string name = Json(it.key()).dump(-1, ' ', ascii);
                const std::string real = name + ":" + serialize(it.value(), twice, ascii, often);
                if (twice && chance(often ? 50 : 15)) {
                    ++decoys_;
                    // The decoy is written with `twice` off, so it holds no repeated members of
                    // its own and adds just one to the count.
                    now.push_back(name + ":" + serialize(any(2), false, ascii, false));
                    later.push_back(real);
                } else {
                    now.push_back(real);
                }
            }
            // Appending the real values after all first mentions is what makes them the last ones
            // named. For {"a": 1, "b": 2} with a decoy of 9 for a, the text reads a:9, b:2, a:1,
            // and must be read as a:1, b:2.
            now.insert(now.end(), later.begin(), later.end());
            std::string text = "{";
            for (std::size_t i = 0; i < now.size(); ++i)
                text += (i ? ",\n " : " ") + now[i];
            return text + "}";
        }
        // Lists are walked here instead of being dumped whole, so that the profiles and rules
        // inside them can get repeated members too.
        if (value.is_array()) {
            std::string text = "[";
            for (std::size_t i = 0; i < value.size(); ++i) {
                text += (i ? ", " : "") + serialize(value[i], twice, ascii, often);
            }
            return text + "]";
        }
        return value.dump(-1, ' ', ascii);
    }

    std::mt19937 random_;
    // A running total over all packs made so far. To learn whether one pack has repeated members,
    // compare it before and after make().
    int decoys_ = 0;
};

// --- What each action may change -------------------------------------------------------------

const Json* profile_list(const Json& library) {
    return profiles_of(library);
}

// Top-level members other than "profiles", in their order.
Json extras_of(const Json& library) {
    Json extras = Json::object();
    for (auto it = library.begin(); it != library.end(); ++it) {
        if (it.key() != "profiles")
            extras[it.key()] = it.value();
    }
    return extras;
}

// Names in the order in which the object holds them, so comparing two results checks order as well
// as presence. A value that is not an object gives an empty list.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    if (!object.is_object())
        return keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The profile object itself, minus `rules`, must be as it was.
void expect_same_but_rules(const Json& before, const Json& after) {
    Json a = before;
    Json b = after;
    // Erasing by key needs an object and throws on other types, while an absent key is fine.
    // Callers pass entries that first_named located by their "name" member.
    a.erase("rules");
    b.erase("rules");
    EXPECT_EQ(a, b);
}

// Index of the first profile whose stored name is exactly this text, without trimming. Names of
// other types are passed over: among "plain", 7, "plain" the answer for "plain" is 0. Nothing is
// returned when the list is absent or has no match.
std::optional<std::size_t> first_named(const Json& library, const std::string& name) {
    const Json* list = profile_list(library);
    if (list == nullptr)
        return std::nullopt;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json* stored = member((*list)[i], "name");
        if (stored != nullptr && stored->is_string() && stored->get<std::string>() == name)
            return i;
    }
    return std::nullopt;
}

class HostilePacks : public AppTest {
  protected:
    // Built from `folder` at each call, so the paths follow when a test moves to another folder
    // between packs.
    fs::path pack_file() const { return folder / "incoming" / "pack.json"; }
    fs::path export_file() const { return folder / "outgoing" / "pack.json"; }

    // Returns true when the click raised no message box. The file dialog's answer has to be queued
    // before the click, because the click is what asks for it.
    bool import_text(const std::string& text) {
        write_file(pack_file(), text);
        dialogs.open_answers.push_back(QString::fromStdString(pack_file().string()));
        const std::size_t boxes = dialogs.boxes.size();
        click(app->import_button);
        return dialogs.boxes.size() == boxes;
    }

    // The exported file's text; written in the one text form, so equal texts mean equal
    // documents.
    std::string export_now() {
        // Without this, an export that wrote nothing would leave the previous file to be read and
        // compared. Removing a file that is not there is no error.
        fs::remove(export_file());
        dialogs.save_answers.push_back(QString::fromStdString(export_file().string()));
        click(app->export_button);
        return read_file(export_file());
    }

    // Runs one action and checks what every action promises: no failure reported, the
    // document on disk is the library in memory, extra top-level members untouched and the
    // selection inside the list. `expect` then checks the action's own change.
    void step(const char* name, const std::function<void()>& action,
              const std::function<void(const Json& before, const Json& after)>& expect,
              bool writes = true) {
        SCOPED_TRACE(name);
        // A copy, because the action changes the library in place; `after` further down refers to
        // the live one. The file is read here for the same reason, before the action runs.
        const Json before = app->session().library();
        const std::string disk_before = writes ? std::string() : read_file(profiles_path());
        const std::vector<std::string> before_keys = keys_of(before);
        {
            // The capture covers just the action and ends with this block, so output from the
            // checks that follow is not swallowed.
            CerrCapture errors;
            action();
            EXPECT_EQ(errors.text().find("stopped:"), std::string::npos) << errors.text();
        }
        const Json& after = app->session().library();
        EXPECT_EQ(extras_of(after), extras_of(before));
        // When "profiles" was there before, the whole key sequence must stay, so the list may not
        // move behind its neighbours. A library without it is exempt, because an action may add
        // the member.
        if (before.contains("profiles")) {
            EXPECT_EQ(keys_of(after), before_keys);
        }
        // An empty list has no valid index, so the selection is checked only when there is
        // something to select.
        if (const Json* list = profile_list(after); list != nullptr && !list->empty()) {
            EXPECT_LT(app->session().current_profile_index(), list->size());
        }
        // A writing step must leave the file equal to memory as a document. The others must leave
        // its bytes alone, which also catches a rewrite that merely changes the layout.
        if (writes) {
            const std::optional<Json> disk = read_document(profiles_path());
            EXPECT_TRUE(disk.has_value());
            if (disk) {
                EXPECT_EQ(*disk, after) << "library on disk differs from memory";
            }
        } else {
            EXPECT_EQ(read_file(profiles_path()), disk_before) << "the library was written";
        }
        // Every list entry needs its line in the combo box, non-objects included, as actions
        // address profiles by list position. Where there is no list the box must be empty.
        EXPECT_EQ(app->profile_combo->count(), profile_list(after) != nullptr
                                                   ? static_cast<int>(profile_list(after)->size())
                                                   : 0);
        table_rows();  // every row readable
        expect(before, after);
    }

    static void unchanged(const Json& before, const Json& after) { EXPECT_EQ(after, before); }

    // An action that must change no document.
    void quiet_step(const char* name, const std::function<void()>& action) {
        step(name, action, unchanged, false);
    }

    // The index must lie inside the list. The choice is not part of the library, so picking may
    // write nothing to the library file.
    void pick_profile(int index) {
        step(
            "pick profile", [&] { pick(app->profile_combo, index); },
            [&](const Json& before, const Json& after) {
                unchanged(before, after);
                EXPECT_EQ(app->session().current_profile_index(), static_cast<std::size_t>(index));
            },
            false);
    }

    // The order matters: the first export is compared with the pack and has to run before any step
    // that edits. `random` is separate from the generator's engine, so choices made here do not
    // shift the packs, and launches_ok adds up across calls for the caller's final count.
    void run_full_action_set(const PackGenerator::Pack& pack, std::mt19937& random,
                             int& launches_ok) {
        const std::string pack_text = to_json_text(pack.value);
        auto profile_count = [&] {
            const Json* list = profile_list(app->session().library());
            return list != nullptr ? static_cast<int>(list->size()) : 0;
        };
        // Picks: the first, the last and one in between.
        const int count = profile_count();
        // With four profiles this picks 0, 3 and 2 and leaves 2 selected for the launches and the
        // save. With one it picks 0 three times, and with none the range test drops all three
        // indexes.
        for (int index : {0, count - 1, count / 2}) {
            if (index >= 0 && index < count)
                pick_profile(index);
        }

        quiet_step("match URL", [&] { click(app->match_button); });

        for (const std::string& url :
             {"https://example.com/x"s, ""s, "https://Привет.test/?a=$(b)"s}) {
            app->url_entry->setText(QString::fromStdString(url));
            // The box count is taken before each launch, because a launch must either report
            // success in the status line or add exactly one message box; a silent failure breaks
            // both.
            const std::size_t boxes = dialogs.boxes.size();
            quiet_step("launch", [&] { click(app->launch_button); });
            if (status_text().starts_with("Launched ")) {
                ++launches_ok;
            } else {
                EXPECT_EQ(dialogs.boxes.size(), boxes + 1);
            }
        }

        // Nothing has changed the library yet: the export is the pack itself.
        quiet_step("export", [&] { EXPECT_EQ(export_now(), pack_text); });

        const bool was_on = app->logging_checkbox->isChecked();
        quiet_step("logging on", [&] { click_check_button(app->logging_checkbox); });
        EXPECT_NE(app->logging_checkbox->isChecked(), was_on);

        // Add Rule under a picked name.
        const int entries = app->rule_profile_combo->count();
        // An empty box must skip the pick, since the remainder by zero is undefined. The rule is
        // then still submitted, with whatever the box shows.
        if (entries > 0) {
            pick(app->rule_profile_combo,
                 static_cast<int>(random() % static_cast<unsigned>(entries)));
        }
        // The added star keeps the pattern from being empty even when the drawn text is empty or
        // blank.
        app->rule_pattern_entry->setText(
            QString::fromStdString(TEXTS[random() % TEXTS.size()] + "*"));
        // Taken from the widgets, not from the values put in, since an entry may alter what it is
        // given, and before the click, which may change them.
        const std::string target = trim(app->rule_profile_combo->text().toStdString());
        const std::string pattern = trim(app->rule_pattern_entry->text().toStdString());
        step(
            "add rule", [&] { click(app->add_rule_button); },
            [&](const Json& before, const Json& after) {
                const auto found = first_named(before, target);
                // With no profile storing this text as its name, the click must leave the library
                // as it was.
                if (target.empty() || pattern.empty() || !found)
                    return unchanged(before, after);
                const Json& old_profile = (*profile_list(before))[*found];
                const Json& new_profile = (*profile_list(after))[*found];
                // Puts the changed profile into a copy of the old library. If that copy equals the
                // new library, nothing outside this one profile was touched.
                Json expected_before = before;
                (*profiles_of(expected_before))[*found] = new_profile;
                EXPECT_EQ(expected_before, after) << "another profile changed";
                expect_same_but_rules(old_profile, new_profile);
                const Json* old_rules = rules_of(old_profile);
                // Where rules_of finds no list, the rule is expected to start a new one: a profile
                // whose rules were the text "*.example.com" ends with a list of just the added
                // rule.
                Json rules = old_rules != nullptr ? *old_rules : Json::array();
                rules.push_back(Json::object({{"pattern", pattern}}));
                EXPECT_EQ(new_profile.value("rules", Json()), rules);
            });

        // Delete Selected on the first row.
        const auto rows = table_rows();
        // Selecting row 0 is skipped when the table is empty; the delete click still happens and
        // must then change nothing.
        if (!rows.empty())
            select_rows({0});
        step(
            "delete selected", [&] { click(app->delete_rule_button); },
            [&](const Json& before, const Json& after) {
                if (rows.empty())
                    return unchanged(before, after);
                // A row holds the pattern in `first` and the profile's name in `second`. If no
                // profile stores that name as a text, the deletion must have no effect.
                const auto found = first_named(before, rows[0].second);
                if (!found)
                    return unchanged(before, after);
                const Json& old_profile = (*profile_list(before))[*found];
                const Json& new_profile = (*profile_list(after))[*found];
                Json expected_before = before;
                (*profiles_of(expected_before))[*found] = new_profile;
                EXPECT_EQ(expected_before, after) << "another profile changed";
                expect_same_but_rules(old_profile, new_profile);
                const Json* old_rules = rules_of(old_profile);
                const Json* new_rules = rules_of(new_profile);
                if (old_rules == nullptr)
                    return;
                ASSERT_NE(new_rules, nullptr);
                // What is left is the old list in order, less the rules showing the pattern.
                std::size_t at = 0;
                // Walks the old list with `at` on the next surviving rule. For A, B, A, C with A
                // deleted, the survivors are B, C: both As are skipped, B and C match, and `at`
                // ends at 2. Entries that are not objects show no pattern and must survive.
                for (const Json& rule : *old_rules) {
                    const bool shows_pattern =
                        rule.is_object() && text_of(member(rule, "pattern")) == rows[0].first;
                    if (at < new_rules->size() && (*new_rules)[at] == rule && !shows_pattern) {
                        ++at;
                    } else {
                        EXPECT_TRUE(shows_pattern)
                            << "a rule of another pattern went: " << rule.dump();
                    }
                }
                // Catches what the walk cannot: a rule that should have gone but stayed, or one
                // that was added, leaves `at` short of the new size.
                EXPECT_EQ(at, new_rules->size());
            });

        // Save from the form as it stands.
        const std::string form_name = app->profile_name_entry->text().toStdString();
        const std::string form_ua = app->ua_entry->text().toStdString();
        const std::string form_args = app->extra_args_entry->text().toStdString();
        const std::string form_notes = app->notes_entry->text().toStdString();
        const std::size_t index = app->session().current_profile_index();
        step(
            "save", [&] { click(app->save_button); },
            [&](const Json& before, const Json& after) {
                const Json* old_list = profile_list(before);
                Json expected = Json::array();
                std::size_t at = 0;
                Json saved;
                // With no profile to save into, the form is ignored: a default profile is expected
                // instead, in a new list if "profiles" was no list.
                if (old_list == nullptr || old_list->empty()) {
                    if (old_list != nullptr)
                        expected = *old_list;
                    expected.push_back(new_profile_json());
                    at = expected.size() - 1;
                    saved = new_profile_json();
                } else {
                    expected = *old_list;
                    at = std::min(index, old_list->size() - 1);
                    const std::string name = trim(form_name);
                    // Looks up the raw member and not rules_of, so a "rules" value of a wrong type
                    // must be kept as it is; only a missing one becomes an empty list.
                    const Json* rules = member((*old_list)[at], "rules");
                    // The saved profile has exactly these five members, with the arguments split
                    // at whitespace and a blank name replaced.
                    saved = Json::object({{"name", name.empty() ? "Unnamed Profile" : name},
                                          {"user_agent", trim(form_ua)},
                                          {"extra_args", split_whitespace(form_args)},
                                          {"notes", trim(form_notes)},
                                          {"rules", rules != nullptr ? *rules : Json::array()}});
                }
                expected[at] = saved;
                EXPECT_EQ(after.value("profiles", Json()), expected);
            });

        step(
            "new profile", [&] { click(app->new_profile_button); },
            [&](const Json& before, const Json& after) {
                const Json* old_list = profile_list(before);
                Json expected = old_list != nullptr ? *old_list : Json::array();
                expected.push_back(new_profile_json());
                EXPECT_EQ(after.value("profiles", Json()), expected);
            });

        // Read after the new-profile step, which may move the selection and also guarantees that
        // there is at least one profile to delete.
        const std::size_t delete_at = app->session().current_profile_index();
        step(
            "delete profile", [&] { click(app->delete_button); },
            [&](const Json& before, const Json& after) {
                Json expected = before.value("profiles", Json());
                // A failed ASSERT leaves only this lambda; step() and the caller carry on, and the
                // test's loop stops through HasFatalFailure.
                ASSERT_TRUE(expected.is_array() && !expected.empty());
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(delete_at, expected.size() - 1)));
                EXPECT_EQ(after.value("profiles", Json()), expected);
            });

        quiet_step("match URL again", [&] { click(app->match_button); });
        quiet_step("export again",
                   [&] { EXPECT_EQ(export_now(), to_json_text(app->session().library())); });
        // step() compares neighbouring states; this closes the chain by comparing the end of all
        // actions with the imported pack itself.
        EXPECT_EQ(extras_of(app->session().library()), extras_of(pack.value));

        quiet_step("logging off", [&] { click_check_button(app->logging_checkbox); });
        EXPECT_EQ(app->logging_checkbox->isChecked(), was_on);
    }
};

TEST_F(HostilePacks, TheGeneratorWritesWhatItMeans) {
    PackGenerator generator(7);
    int packs_with_duplicates = 0;
    // 80 packs, four of each shape, since make() goes through the shapes by index.
    for (int i = 0; i < 4 * SHAPE_COUNT; ++i) {
        const int decoys_before = generator.decoys();
        const PackGenerator::Pack pack = generator.make(i);
        SCOPED_TRACE(pack.shape);
        const std::optional<Json> read = parse_json_text(pack.text);
        // A pack can run to more than a megabyte, so the message shows only its first 500 bytes.
        ASSERT_TRUE(read.has_value()) << pack.text.substr(0, 500);
        // A member named twice is read with its last value, in the place of its first.
        EXPECT_EQ(*read, pack.value);
        ASSERT_TRUE(pack.value.is_object() && pack.value.contains("profiles"));
        if (generator.decoys() > decoys_before)
            ++packs_with_duplicates;
        if (pack.shape == SHAPE_NAMES[DUPLICATE_KEYS]) {
            EXPECT_GT(generator.decoys(), decoys_before) << "no member named twice";
        }
    }
    // The duplicate shape supplies just four of these packs, so passing also proves that packs of
    // another shape got repeated members.
    EXPECT_GT(packs_with_duplicates, 4);
}

TEST_F(HostilePacks, AThousandPacksThroughImportSelectMatchAndExport) {
    start();
    PackGenerator generator(20240611);
    // Every refused pack that exists as a file, spread over the run.
    std::vector<std::pair<const char*, std::string>> refused;
    for (const InvalidPack& invalid : invalid_packs()) {
        if (invalid.content)
            refused.emplace_back(invalid.label, *invalid.content);
    }
    // Needs at least one refused pack, or this divides by zero. With ten of them the spacing is
    // 100, and they are tried after packs 0, 100 and so on up to 900.
    const int spacing = 1000 / static_cast<int>(refused.size());
    for (int i = 0; i < 1000; ++i) {
        const PackGenerator::Pack pack = generator.make(i);
        SCOPED_TRACE("pack " + std::to_string(i) + ": " + pack.shape);
        {
            CerrCapture errors;
            ASSERT_TRUE(import_text(pack.text)) << "refused: " << dialogs.boxes.back().text;
            EXPECT_EQ(errors.text(), "");
        }
        const std::string pack_text = to_json_text(pack.value);
        ASSERT_EQ(app->session().library(), pack.value);
        // The stored text must be in the program's own layout however the pack was written, so
        // repeated members and foreign spacing are gone after the import.
        ASSERT_EQ(read_file(profiles_path()), pack_text);
        EXPECT_EQ(app->session().current_profile_index(), 0u);
        const Json* list = profile_list(app->session().library());
        const int count = list != nullptr ? static_cast<int>(list->size()) : 0;
        if (count > 0) {
            pick_profile(count - 1);
            pick_profile(0);
        }
        quiet_step("match URL", [&] { click(app->match_button); });
        quiet_step("export", [&] { EXPECT_EQ(export_now(), pack_text); });

        // The refused pack comes while a hostile one is loaded, so the checks can show that a
        // refusal leaves the current library and the console as they were.
        if (i % spacing == 0 && static_cast<std::size_t>(i / spacing) < refused.size()) {
            const auto& [label, text] = refused[static_cast<std::size_t>(i / spacing)];
            SCOPED_TRACE(label);
            const std::size_t lines = console().size();
            EXPECT_FALSE(import_text(text));
            EXPECT_EQ(dialogs.boxes.back().text, "Invalid profile pack.");
            EXPECT_EQ(app->session().library(), pack.value);
            EXPECT_EQ(console().size(), lines);
        }
        // A fatal failure inside a called helper or lambda returns from that function only, so the
        // loop has to ask for it.
        if (HasFatalFailure())
            return;
    }
}

// Texts far longer than anyone types must pass through the form whole: picking a profile
// and saving it unchanged may not cut them short.
TEST_F(HostilePacks, LongTextsPassThroughTheFormWhole) {
    // 100,000 characters in 150,000 bytes, well past the 32767 characters that a QLineEdit accepts
    // by default. It has no spaces, so trimming removes nothing and the arguments stay one
    // element, and the different first letters reveal swapped fields.
    std::string long_text;
    for (int i = 0; i < 100000; ++i)
        long_text += (i % 2 == 0) ? "Ж" : "a";
    const Json profile = Json::object({{"name", "N" + long_text},
                                       {"user_agent", "U" + long_text},
                                       {"extra_args", Json::array({"--a=" + long_text})},
                                       {"notes", "T" + long_text},
                                       {"rules", Json::array()}});
    const Json pack = Json::object({{"profiles", Json::array({profile})}});
    start();
    ASSERT_TRUE(import_text(to_json_text(pack)));
    pick(app->profile_combo, 0);
    const struct {
        const char* field;
        QLineEdit* entry;
        std::string stored;
    } fields[] = {
        {"Profile Name", app->profile_name_entry, "N" + long_text},
        {"User-Agent", app->ua_entry, "U" + long_text},
        {"Extra Args", app->extra_args_entry, "--a=" + long_text},
        {"Notes", app->notes_entry, "T" + long_text},
    };
    for (const auto& field : fields) {
        const std::string shown = field.entry->text().toStdString();
        // Compares inside EXPECT_TRUE so that a failure prints two sizes and not two texts of
        // 150,000 bytes.
        EXPECT_TRUE(shown == field.stored) << field.field << " shows " << shown.size() << " of "
                                           << field.stored.size() << " bytes";
    }
    click(app->save_button);
    const Json& saved = app->session().library()["profiles"][0];
    EXPECT_TRUE(saved == profile) << "saved name " << saved.value("name", "").size() << " of "
                                  << profile["name"].get<std::string>().size() << " bytes";
}

TEST_F(HostilePacks, AHundredPacksThroughEveryActionAndARestart) {
    const fs::path base = folder;
    // Created once, before the first window starts, and kept for all packs, so its records cover
    // the whole run.
    RecordingBrowser browser(base);
    PackGenerator generator(99);
    std::mt19937 random(5);
    int launches_ok = 0;
    for (int i = 0; i < 100; ++i) {
        const PackGenerator::Pack pack = generator.make(i);
        SCOPED_TRACE("pack " + std::to_string(i) + ": " + pack.shape);
        // Each pack gets a fresh folder, so no library or settings carry over from the previous
        // one.
        folder = base / ("app-" + std::to_string(i));
        fs::create_directories(folder);
        start();
        {
            CerrCapture errors;
            ASSERT_TRUE(import_text(pack.text));
            EXPECT_EQ(errors.text(), "");
        }
        ASSERT_EQ(app->session().library(), pack.value);
        run_full_action_set(pack, random, launches_ok);

        // A new window on the same folder reads back exactly what the last one held.
        const Json held = app->session().library();
        // Both are copies, because start() replaces the session they come from.
        const Json state = app->session().state();
        {
            CerrCapture errors;
            start();
            EXPECT_EQ(errors.text(), "");
        }
        EXPECT_EQ(app->session().library(), held);
        EXPECT_EQ(app->session().state(), state);
        quiet_step("match after restart", [&] { click(app->match_button); });
        if (app->profile_combo->count() > 0)
            pick_profile(0);
        // Leaves the loop and not the test, so that the folder is put back and the launches made
        // so far are still checked.
        if (HasFatalFailure())
            break;
    }
    folder = base;

    // Every browser that the window reported started ran with only the standard streams and
    // the recorder as its program.
    EXPECT_TRUE(eventually([&] {
        // Launched processes write their records in their own time, so the count is polled until
        // it matches.
        return browser.count() == static_cast<std::size_t>(launches_ok);
    })) << browser.count()
        << " records for " << launches_ok << " launches";
    for (const auto& record : browser.records()) {
        EXPECT_EQ(record.fds, standard_streams_record());
        // Has to be fatal: the lines below index argv[1], which a shorter record would not have.
        ASSERT_GE(record.argv.size(), 2u);
        EXPECT_EQ(record.argv[0], browser.executable().string());
        EXPECT_TRUE(record.argv[1].starts_with("--user-agent="));
    }
    // Without one successful launch the record checks above would pass on an empty list.
    EXPECT_GT(launches_ok, 0);
    EXPECT_FALSE(fs::exists("tolvane-pwned"));
}

}  // namespace
}  // namespace tolvane::testing
