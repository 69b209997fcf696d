#include "tolvane/core/session.hpp"

#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "tolvane/core/browser_data.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

Report failure_report(std::string_view action, const std::exception& error) {
    Report report;
    const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&error);
    if (file_error != nullptr && !file_error->path1().empty()) {
        const fs::path& file = file_error->path1();
        const std::string reason = file_error->code().message();
        const std::string name = file.has_filename() ? file.filename().string() : file.string();
        report.line("Could not write " + file.string() + ": " + reason, LogTag::warn);
        report.status = "Could not write " + name + ": " + reason + ".";
        return report;
    }
    report.line(std::string(action) + " stopped: " + error.what(), LogTag::warn);
    report.status = std::string(action) + " stopped.";
    return report;
}

Report failure_report(std::string_view action) {
    Report report;
    report.line(std::string(action) + " stopped: unknown error", LogTag::warn);
    report.status = std::string(action) + " stopped.";
    return report;
}

namespace {

// The usable browser_data name of `profile`, if it has one: only such a name can have become a
// folder below browser-data/.
std::optional<std::string> browser_data_folder_name(const Json& profile) {
    BrowserDataChoice choice = browser_data_of(profile);
    if (!choice.problem.empty())
        return std::nullopt;
    return std::move(choice.name);
}

// Nothing deletes an identity's data: an action that drops a profile's mention of its folder
// says where the data stays, and how to be rid of it.
void say_where_data_stays(Report& report, const fs::path& root, const std::string& profile,
                          const std::string& folder) {
    report.line("Browser data of \"" + profile + "\" stays in " + (root / folder).string() +
                    "; delete that folder to forget its logins.",
                LogTag::muted);
}

// The warn line for a document another program left unreadable, which the session keeps
// aside while it goes on with what it held: the notice start-up would give, up to where it
// says what it starts with.
std::string left_unreadable_line(const KeptDocument& fresh, std::string_view document,
                                 std::string_view held) {
    const std::string notice = fresh.notice(document, "nothing");
    return notice.substr(0, notice.rfind(", starting with")) +
           "; it was changed by another program, and Tolvane goes on with the " +
           std::string(held) + " it had.";
}

const char* const WRITTEN_BACK =
    "The library file was removed by another program; Tolvane wrote back the library it shows.";

}  // namespace

ProfileForm form_after_reload(const ProfileForm& shown, const ProfileForm& filled_from,
                              const ProfileForm& stored) {
    const auto field = [](const auto& typed, const auto& before, const auto& now) {
        return typed == before ? now : typed;
    };
    return ProfileForm{
        field(shown.name, filled_from.name, stored.name),
        field(shown.user_agent, filled_from.user_agent, stored.user_agent),
        field(shown.extra_args, filled_from.extra_args, stored.extra_args),
        field(shown.notes, filled_from.notes, stored.notes),
        field(shown.browser, filled_from.browser, stored.browser),
        field(shown.own_browser_data, filled_from.own_browser_data, stored.own_browser_data)};
}

std::string kept_form_line(const std::string& profile_name) {
    return "The form keeps what you typed for \"" + profile_name +
           "\"; Save stores it as a new profile.";
}

Session::Session(const fs::path& app_folder, std::time_t now)
    : app_folder_(app_folder),
      profiles_path_(library_path_in(app_folder)),
      state_path_(app_folder / "profiles" / "tolvane_state.json"),
      log_dir_(app_folder / "logs"),
      browser_data_dir_(app_folder / BROWSER_DATA_FOLDER),
      library_file_(app_folder, profiles_path_),
      state_file_(app_folder, state_path_) {
    // Read as load_json reads; a file that cannot be used is kept aside before any write.
    DocumentRead read = library_file_.read();
    parse_document(read);
    const bool usable = read.value.has_value();
    library_kept_ = KeptDocument::from_read(profiles_path_, std::move(read), empty_library(),
                                            library_shape_problem, now);
    library_ = std::move(library_kept_.value);
    if (usable)
        hold_library();
    DocumentRead state = state_file_.read();
    parse_document(state);
    state_kept_ = KeptDocument::from_read(state_path_, std::move(state), default_state(),
                                          state_shape_problem, now);
    state_ = std::move(state_kept_.value);
    logging_enabled_ = logging_enabled_of(state_);
}

void Session::hold_library() {
    library_stored_ = true;
    if (!holder_)
        holder_.emplace(app_folder_);
}

std::vector<std::string> Session::start_notices() const {
    std::vector<std::string> notices;
    for (std::string notice : {library_kept_.notice("Profile library", "an empty library"),
                               state_kept_.notice("State document", "the default state")}) {
        if (!notice.empty())
            notices.push_back(std::move(notice));
    }
    return notices;
}

std::string Session::last_browser() const {
    return last_browser_of(state_);
}

std::string Session::last_url() const {
    return last_url_of(state_);
}

std::vector<std::string> Session::profile_names() const {
    std::vector<std::string> names;
    if (const Json* profiles = profiles_of(library_)) {
        names.reserve(profiles->size());
        for (const Json& profile : *profiles)
            names.push_back(display_name(profile));
    }
    return names;
}

const Json* Session::profile_at(std::size_t position) const {
    const Json* profiles = profiles_of(library_);
    if (profiles == nullptr || position >= profiles->size())
        return nullptr;
    return &(*profiles)[position];
}

bool Session::select_profile(std::size_t position) {
    if (profile_at(position) == nullptr)
        return false;
    show_profile(position);
    return true;
}

std::optional<std::size_t> Session::current_position() const {
    const Json* profiles = profiles_of(library_);
    if (profiles == nullptr || profiles->empty())
        return std::nullopt;
    return clamped_position(current_profile_index_, profiles->size());
}

const Json* Session::resolve(std::string_view url) const {
    const std::optional<std::size_t> position = current_position();
    return position ? resolve_profile(library_, url, *position) : nullptr;
}

Session::LibrarySync Session::take_up_library() {
    LibrarySync sync;
    StoredDocument::Look look = library_file_.look();
    // Removed, or something other than a file in its place: nothing is lost while the library
    // held here stays; the next write puts back a library that went (or says why it cannot).
    if (look.change != StoredDocument::Change::changed)
        return sync;
    DocumentRead& read = look.read;
    parse_document(read);
    KeptDocument fresh = KeptDocument::from_read(profiles_path_, std::move(read), Json(),
                                                 library_shape_problem, std::time(nullptr));
    if (fresh.unreadable) {
        sync.report.line(left_unreadable_line(fresh, "Profile library", "library"), LogTag::warn);
        library_kept_ = std::move(fresh);
        return sync;
    }
    const std::optional<std::size_t> position = gone_profile_ ? std::nullopt : current_position();
    const Json shown = position ? *profile_at(*position) : Json();
    library_ = std::move(fresh.value);
    if (fresh.problem)
        library_kept_ = std::move(fresh);
    hold_library();
    ++library_version_;
    sync.reloaded = true;
    sync.report.line("Profile library changed by another program; reloaded.", LogTag::muted);
    if (position) {
        if (const std::optional<std::size_t> found = locate_profile(library_, shown, *position)) {
            current_profile_index_ = *found;
        } else {
            sync.current_kept = false;
            gone_profile_ = display_name(shown);
            sync.report.line("The profile \"" + display_name(shown) +
                                 "\" was changed or removed by another program.",
                             LogTag::warn);
        }
    }
    return sync;
}

Session::LibrarySync Session::sync_library() {
    LibrarySync sync = take_up_library();
    while (library_stored_ && !library_file_.on_disk()) {
        if (write_library() == StoredDocument::Commit::written) {
            sync.report.line(WRITTEN_BACK, LogTag::warn);
            break;
        }
        // Another program made a library meanwhile: it is what the file holds now.
        LibrarySync again = take_up_library();
        sync.reloaded = sync.reloaded || again.reloaded;
        sync.current_kept = sync.current_kept && again.current_kept;
        for (ReportLine& line : again.report.lines)
            sync.report.lines.push_back(std::move(line));
    }
    return sync;
}

Report Session::sync_state() {
    Report report;
    StoredDocument::Look look = state_file_.look();
    if (look.change != StoredDocument::Change::changed)
        return report;
    DocumentRead& read = look.read;
    parse_document(read);
    KeptDocument fresh = KeptDocument::from_read(state_path_, std::move(read), Json(),
                                                 state_shape_problem, std::time(nullptr));
    if (fresh.unreadable) {
        report.line(left_unreadable_line(fresh, "State document", "state"), LogTag::warn);
        state_kept_ = std::move(fresh);
        return report;
    }
    state_ = std::move(fresh.value);
    if (fresh.problem)
        state_kept_ = std::move(fresh);
    ++state_version_;
    return report;
}

void Session::show_profile(std::size_t current) {
    current_profile_index_ = current;
    gone_profile_.reset();
    ++selection_;
}

template <class Change>
Report Session::change_library(Change&& change) {
    Report taken_up;
    while (true) {
        LibrarySync sync = take_up_library();
        for (ReportLine& line : sync.report.lines)
            taken_up.lines.push_back(std::move(line));
        // What the change is made on, for making it again on what another writer wrote.
        const Json library = library_;
        const std::size_t index = current_profile_index_;
        const std::optional<std::string> gone = gone_profile_;
        const std::uint64_t selection = selection_;
        const auto undo = [&] {
            library_ = library;
            current_profile_index_ = index;
            gone_profile_ = gone;
            selection_ = selection;
        };
        Report report = taken_up;
        const bool write_back = library_stored_ && !library_file_.on_disk();
        if (write_back)
            report.line(WRITTEN_BACK, LogTag::warn);
        if (!change(report) && !write_back)
            return report;
        StoredDocument::Commit written = StoredDocument::Commit::changed_meanwhile;
        try {
            written = write_library();
        } catch (const LockBusy&) {
            undo();
            throw;
        } catch (...) {
            // The change waits in memory for the next write; what shows the documents has not
            // seen another profile become the current one, as none was stored.
            selection_ = selection;
            throw;
        }
        if (written == StoredDocument::Commit::written)
            return report;
        undo();
    }
}

template <class Change>
Report Session::change_state(Change&& change) {
    while (true) {
        Report report = sync_state();
        const Json state = state_;
        change(state_for_writing());
        StoredDocument::Commit written = StoredDocument::Commit::changed_meanwhile;
        try {
            written = state_file_.commit(to_json_text(state_), lock_patience_);
        } catch (const LockBusy&) {
            state_ = state;
            throw;
        }
        if (written == StoredDocument::Commit::written) {
            ++state_version_;
            return report;
        }
        state_ = state;
    }
}

Json& Session::profiles_for_writing() {
    return tolvane::profiles_for_writing(library_);
}

Json& Session::state_for_writing() {
    state_kept_.before_write(std::time(nullptr));
    return tolvane::state_for_writing(state_);
}

StoredDocument::Commit Session::write_library() {
    library_kept_.before_write(std::time(nullptr));
    const StoredDocument::Commit written =
        library_file_.commit(to_json_text(library_), lock_patience_);
    if (written == StoredDocument::Commit::written) {
        hold_library();
        ++library_version_;
    }
    return written;
}

Report Session::new_profile() {
    return change_library([this](Report& report) {
        Json& profiles = profiles_for_writing();
        profiles.push_back(new_profile_value());
        show_profile(profiles.size() - 1);
        report.line("New profile created.", LogTag::good);
        report.status = "Profile created.";
        return true;
    });
}

bool Session::has_profile_to_save() const {
    return current_position().has_value() || gone_profile_.has_value();
}

std::optional<Report> Session::make_profile_to_save() {
    if (has_profile_to_save())
        return std::nullopt;
    return new_profile();
}

Report Session::save_profile(const ProfileForm& form) {
    make_profile_to_save();
    return change_library([&](Report& report) {
        std::optional<std::size_t> current = gone_profile_ ? std::nullopt : current_position();
        if (!current) {
            // The profile the form shows went meanwhile: what the user typed is not lost, it
            // becomes a profile of its own.
            Json& list = profiles_for_writing();
            list.push_back(Json::object());
            show_profile(list.size() - 1);
            current = list.size() - 1;
            report.line("The form was saved as a new profile.", LogTag::muted);
        }
        const std::size_t position = *current;
        Json& profiles = *profiles_of(library_);
        const std::optional<std::string> unticked =
            form.own_browser_data ? std::nullopt : browser_data_folder_name(profiles[position]);
        const bool had_data = browser_data_folder_name(profiles[position]).has_value();
        const auto on_disk = [this](const std::string& folder) {
            std::error_code ignored;
            return fs::exists(fs::symlink_status(browser_data_dir_ / folder, ignored));
        };
        profiles[position] = profile_from_form(form, profiles[position], library_, on_disk);
        current_profile_index_ = position;
        const std::string name = name_of(profiles[position]);
        report.status = "Profile saved.";
        report.line("Saved profile: " + name, LogTag::good);
        if (unticked)
            say_where_data_stays(report, browser_data_dir_, name, *unticked);
        // A new name lands on a folder only when it takes over the one of the profile's name.
        const std::optional<std::string> folder = browser_data_folder_name(profiles[position]);
        if (!had_data && folder && on_disk(*folder)) {
            report.line("Browser data of \"" + name + "\" => " +
                            (browser_data_dir_ / *folder).string() +
                            ", a folder already there that no profile named: its logins and "
                            "history are this profile's now.",
                        LogTag::good);
        }
        return true;
    });
}

Report Session::delete_profile() {
    return change_library([this](Report& report) {
        const std::optional<std::size_t> position = current_position();
        if (!position || gone_profile_)
            return false;  // nothing to delete, or not the profile the user saw
        Json& profiles = *profiles_of(library_);
        const std::string name = display_name(profiles[*position]);
        const std::optional<std::string> folder = browser_data_folder_name(profiles[*position]);
        profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(*position));
        show_profile(position_after_delete(*position));
        report.status = "Profile deleted.";
        report.line("Deleted profile: " + name, LogTag::warn);
        if (folder)
            say_where_data_stays(report, browser_data_dir_, name, *folder);
        return true;
    });
}

Report Session::add_rule(const std::string& typed_pattern, const std::string& typed_profile) {
    const std::string pattern = trim(typed_pattern);
    const std::string name = trim(typed_profile);
    if (pattern.empty() || name.empty()) {
        Report report;
        report.warning = "Rule pattern and target profile are required.";
        return report;
    }
    return change_library([&](Report& report) {
        Json* profile = find_profile(library_, name);
        if (profile == nullptr) {
            report.error = "Profile not found: " + name;
            return false;
        }
        // Rules that the append replaces are lost from the library: the file that held them is
        // kept first.
        fs::path kept;
        if (append_replaces_rules(*profile))
            kept = keep_current_file(profiles_path_, UNUSABLE_LABEL, std::time(nullptr));
        append_rule(*profile, pattern);
        report.line("Added rule: " + pattern + " -> " + name, LogTag::good);
        if (!kept.empty())
            report.line("Previous library kept as " + kept.filename().string() + ".",
                        LogTag::muted);
        report.status = "Rule added.";
        return true;
    });
}

Report Session::delete_rule(const std::string& pattern, const std::string& profile_name) {
    return change_library([&](Report& report) {
        Json* profile = find_profile(library_, profile_name);
        if (profile == nullptr)
            return false;
        remove_rules(*profile, pattern);
        report.line("Deleted rule: " + pattern + " -> " + profile_name, LogTag::warn);
        report.status = "Rule deleted.";
        return true;
    });
}

Report Session::delete_your_browser_rule(const std::string& pattern) {
    return change_library([&](Report& report) {
        if (your_browser_rules_of(library_) == nullptr)
            return false;
        remove_your_browser_rules(library_, pattern);
        report.line("Deleted rule: " + pattern + " -> " + YOUR_BROWSER_NAME, LogTag::warn);
        report.status = "Rule deleted.";
        return true;
    });
}

Report Session::match(const std::string& url_text) const {
    const std::string url = trim(url_text);
    const Json* profile = resolve(url);
    Report report;
    if (profile != nullptr && has_members(*profile)) {
        const std::string name = display_name(*profile);
        report.line("Rule match for " + url + ": " + name, LogTag::good);
        report.status = "Matched profile: " + name;
    } else {
        report.line("Rule match for " + url + ": no profile available", LogTag::warn);
        report.status = "No matching profile.";
    }
    return report;
}

Report Session::export_library(const fs::path& file, const std::string& shown) {
    // The library as stored, with what another program added since the last look.
    Report report = sync_library().report;
    save_json(file, library_);
    report.line("Exported profiles to: " + shown, LogTag::muted);
    report.status = "Profiles exported.";
    return report;
}

Report Session::import_library(const fs::path& file, const std::string& shown) {
    std::optional<Json> pack = load_json(file);
    if (!pack || !is_profile_pack(*pack)) {
        Report report;
        report.error = "Invalid profile pack.";
        return report;
    }
    Report report = change_library([&](Report& changed) {
        // The import replaces the whole library: what the file held before is kept first.
        const fs::path previous =
            keep_current_file(profiles_path_, BEFORE_IMPORT_LABEL, std::time(nullptr));
        // Folders of the replaced library that the pack does not name, each once, in library
        // order.
        std::set<std::string> named;
        if (const Json* profiles = profiles_of(*pack)) {
            for (const Json& profile : *profiles) {
                if (std::optional<std::string> folder = browser_data_folder_name(profile))
                    named.insert(std::move(*folder));
            }
        }
        std::vector<std::pair<std::string, std::string>> left_behind;  // profile, folder
        if (const Json* profiles = profiles_of(library_)) {
            for (const Json& profile : *profiles) {
                std::optional<std::string> folder = browser_data_folder_name(profile);
                if (folder && named.insert(*folder).second)
                    left_behind.emplace_back(display_name(profile), std::move(*folder));
            }
        }
        library_ = *pack;
        changed.line("Imported profiles from: " + shown, LogTag::good);
        if (!previous.empty())
            changed.line("Previous library kept as " + previous.filename().string() + ".",
                         LogTag::muted);
        for (const auto& [profile, folder] : left_behind)
            say_where_data_stays(changed, browser_data_dir_, profile, folder);
        changed.status = "Profiles imported.";
        return true;
    });
    // Only a stored import moves the current profile: a failed one leaves the index as it was.
    show_profile(0);
    prune_kept_copies(profiles_path_, BEFORE_IMPORT_LABEL, IMPORT_COPIES_KEPT);
    return report;
}

std::optional<LaunchPlan> Session::plan_launch(const std::string& browser_text,
                                               const std::string& url_text, Report& report) {
    const std::string url = trim(url_text);
    const Json* profile = resolve(url);
    if (profile == nullptr) {
        report.error = "No profile available to launch.";
        return std::nullopt;
    }
    LaunchPlan plan{trim(browser_text), url, trim(text_of(member(*profile, "user_agent"))),
                    arguments_of(member(*profile, "extra_args")), display_name(*profile)};
    // Refused before the state is written: a launch that cannot start changes nothing.
    OwnDataChoice own = own_data_choice(library_, *profile, plan.browser, app_folder_);
    if (!own.problem.empty()) {
        const std::string sentence = cannot_launch_sentence(plan.profile_name, own.problem);
        report.status = "Launch failed.";
        report.line(sentence, LogTag::warn);
        report.error = sentence;
        return std::nullopt;
    }
    plan.browser_data = std::move(own.folder);

    // The launch's own members: switches another window stored stay as they are. The logging
    // switch is written as a truth value, this window's only when the state has none.
    for (ReportLine& line : change_state([&](Json& saved) {
                                saved["last_browser"] = plan.browser;
                                saved["last_url"] = plan.url;
                                saved["logging_enabled"] = saved.contains("logging_enabled")
                                                               ? logging_enabled_of(saved)
                                                               : logging_enabled_;
                            }).lines) {
        report.lines.push_back(std::move(line));
    }

    report.line("Launch requested: browser=" + plan.browser + " profile=" + plan.profile_name,
                LogTag::accent);
    return plan;
}

Report Session::set_logging(bool enabled) {
    // Switching on, the log folder must exist before the state may say so.
    std::unique_ptr<SessionLogger> opened;
    if (enabled)
        opened = std::make_unique<SessionLogger>(log_dir_);
    Report report = write_state_member("logging_enabled", enabled);
    logging_enabled_ = enabled;
    if (enabled) {
        logger_ = std::move(opened);
        report.line("System logging enabled: " + logger_->path.filename().string(), LogTag::good);
    } else {
        report.line("System logging disabled.", LogTag::warn);
    }
    return report;
}

Report Session::write_state_member(const char* key, const Json& value) {
    Json* saved = nullptr;
    Json before;
    try {
        return change_state([&](Json& state) {
            saved = &state;
            before = state.contains(key) ? state[key] : Json();
            state[key] = value;
        });
    } catch (const LockBusy&) {
        throw;  // nothing was changed
    } catch (...) {
        // Memory keeps what is stored, so that a later write does not store a switch that
        // the window no longer shows.
        if (saved != nullptr && saved->is_object()) {
            if (before.is_null())
                saved->erase(key);
            else
                (*saved)[key] = before;
        }
        throw;
    }
}

Report Session::set_asking_for_unclaimed_links(bool asking) {
    Report report = write_state_member(ASK_UNCLAIMED_MEMBER, asking);
    if (asking)
        report.line("Links no rule knows now ask where they open.", LogTag::good);
    else
        report.line("Links no rule knows go to your browser again.", LogTag::warn);
    return report;
}

std::optional<Report> Session::restore_logging() {
    if (!logging_enabled_)
        return std::nullopt;
    logger_ = std::make_unique<SessionLogger>(log_dir_);
    Report report;
    report.line("System logging restored: " + logger_->path.filename().string(), LogTag::good);
    return report;
}

void Session::record(std::string_view line) const {
    if (logger_)
        logger_->write(line);
}

}  // namespace tolvane
