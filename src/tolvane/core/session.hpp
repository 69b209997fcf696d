// One run of the program over its application folder: the profile library and the state
// document as the actions change them, the rules each action applies before it writes, and
// what each step has to say. The window turns a Report into console lines, its status line
// and message boxes; nothing here knows about widgets.
//
// Every change is made on the document as it stands on disk (StoredDocument): what another
// program wrote since the last look is taken up first, and a change that finds the document
// replaced meanwhile is made again on the new one. A write that fails throws
// (std::filesystem::filesystem_error) after the action's change in memory and before anything
// is reported, as every action stops where its write fails; the next write that succeeds stores
// the change with its own. failure_report() puts such an error into words. An action that
// cannot have the lock within `lock_patience` throws LockBusy before it changes anything, so
// that the caller can run it again later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/kept_copies.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/library_file.hpp"
#include "tolvane/core/logger.hpp"
#include "tolvane/core/report.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane {

// The report of an action that stopped on `error`: a warn line and a status naming the file
// and the system's reason when a file could not be written, else the action and the error.
Report failure_report(std::string_view action, const std::exception& error);
Report failure_report(std::string_view action);  // an error that is not an exception

// What the profile form shows once the stored profile it was filled from (`filled_from`)
// changed to `stored`: a field the user has not edited follows the stored value, and a field the
// user edited keeps the edit. A field whose stored value did not change is left as it is.
ProfileForm form_after_reload(const ProfileForm& shown, const ProfileForm& filled_from,
                              const ProfileForm& stored);

// The console line of a window that keeps the form of a profile another program removed or
// renamed, for Save to store as a new profile.
std::string kept_form_line(const std::string& profile_name);

class Session {
  public:
    // Reads profiles/default_profiles.json and profiles/tolvane_state.json of `app_folder`.
    // Either may be missing or broken: a document that exists but cannot be used is kept
    // beside itself at once and its default is used (see KeptDocument). Writes nothing else.
    explicit Session(const std::filesystem::path& app_folder, std::time_t now = std::time(nullptr));

    const std::filesystem::path& app_folder() const { return app_folder_; }
    const std::filesystem::path& profiles_path() const { return profiles_path_; }
    const std::filesystem::path& state_path() const { return state_path_; }
    const std::filesystem::path& log_dir() const { return log_dir_; }

    const Json& library() const { return library_; }
    const Json& state() const { return state_; }
    // The index of the current profile as last set. Only a failed import can leave it past the
    // end of the list; current_position() is what every action works on.
    std::size_t current_profile_index() const { return current_profile_index_; }
    // The current profile's position: the current index, or the last profile when the index is
    // past the end. None when the library holds no profile.
    std::optional<std::size_t> current_position() const;
    bool logging_enabled() const { return logging_enabled_; }
    const SessionLogger* logger() const { return logger_.get(); }

    // One sentence per document that start-up kept aside or could not keep; empty when
    // both were read as they are.
    std::vector<std::string> start_notices() const;

    // The browser and URL of the last launch, as the state recorded them.
    std::string last_browser() const;
    std::string last_url() const;

    // What a look at the library on disk found.
    struct LibrarySync {
        bool reloaded = false;     // another program changed it: rebuild what shows it
        bool current_kept = true;  // the current profile is still there (perhaps moved)
        Report report;             // what to say about it
    };
    // Takes up what another program (the link chooser, a second window) changed in the library
    // since it was last read or written here; the current profile follows its profile, and
    // when it went (removed, renamed) gone_profile() says so. A file left unreadable is
    // kept aside and the library held so far goes on, as at start-up. A library removed while
    // this session holds one is written back at once, before a program that remembers a rule
    // makes a new one (LibraryHolder). One stat when nothing changed. Every change of the
    // library takes up the same way first and puts this report before its own.
    LibrarySync sync_library();
    // The same for the state document: another program's switches are taken up, a file left
    // unreadable is kept aside. Says only what went wrong.
    Report sync_state();

    // Each counts a kind of change, so that whoever shows the documents can tell what to show
    // again, whichever action or program made it: the libraries held (read, written here or
    // taken up), the times the current profile became another one (selected, or made, deleted,
    // imported or saved as a new one by a write that was stored), and the states held.
    std::uint64_t library_version() const { return library_version_; }
    std::uint64_t selection() const { return selection_; }
    std::uint64_t state_version() const { return state_version_; }
    // The name of the profile last shown when another program removed or renamed it: the
    // current position then only says where the list goes on, Save stores the form as a new
    // profile and Delete deletes nothing, until another profile is selected. None otherwise.
    const std::optional<std::string>& gone_profile() const { return gone_profile_; }
    // How long an action waits for the lock before it throws LockBusy.
    void set_lock_patience(std::chrono::milliseconds patience) { lock_patience_ = patience; }

    // The names the profile selectors show, in library order.
    std::vector<std::string> profile_names() const;
    // The profile at `position`, or nullptr.
    const Json* profile_at(std::size_t position) const;
    // Makes `position` the current profile; false (nothing changes) when there is none there.
    bool select_profile(std::size_t position);

    // ---- Actions. Each changes memory, writes, and says what happened.

    Report new_profile();
    // Whether Save has a profile to save into, or stores the form as a new one.
    bool has_profile_to_save() const;
    // Save makes a profile first: when there is none to save into, New Profile runs whole
    // (its write and its report, returned here) and the new profile is the current one, so
    // the window fills its form from it before the form is read. None when there is one.
    std::optional<Report> make_profile_to_save();
    // Stores the form over the current profile. A caller that has not run
    // make_profile_to_save() gets it run here, its report left out of the one returned.
    // Nothing here deletes an identity's browser data: unticking "Own browser data", deleting a
    // profile and importing over one leave its folder, and a muted line says where it stays.
    Report save_profile(const ProfileForm& form);
    Report delete_profile();  // empty when there is no profile
    Report add_rule(const std::string& pattern, const std::string& profile_name);
    Report delete_rule(const std::string& pattern, const std::string& profile_name);
    // Removes a rule of the links that go to the user's own browser (YOUR_BROWSER_MEMBER).
    Report delete_your_browser_rule(const std::string& pattern);
    Report match(const std::string& url) const;
    // `shown` is the file as the user chose it, for the console line.
    Report export_library(const std::filesystem::path& file, const std::string& shown);
    Report import_library(const std::filesystem::path& file, const std::string& shown);

    // Resolves the profile for `url` and records the browser, URL and logging switch in the
    // state (a write). None, with the error box in `report`, when no profile can be launched;
    // else `report` holds the line that the launch was requested.
    std::optional<LaunchPlan> plan_launch(const std::string& browser, const std::string& url,
                                          Report& report);

    // Switches the session log: the state is written first, and the switch changes only
    // when that write (and, switching on, making the log folder) succeeded.
    Report set_logging(bool enabled);
    // The switch "Ask where links no rule knows open", as stored.
    bool asking_for_unclaimed_links() const { return ask_unclaimed_of(state_); }
    // Stores the switch; it changes only when the state could be written.
    Report set_asking_for_unclaimed_links(bool asking);

    // Drops the session log after "System logging disabled." went into it.
    void close_log() { logger_.reset(); }
    // Opens the session log the state asks for at start-up. Throws when it cannot.
    std::optional<Report> restore_logging();
    // Appends one console line to the session log, if logging is on. Throws when it cannot.
    void record(std::string_view line) const;

  private:
    // The profile for `url`, with the current position as the fallback.
    const Json* resolve(std::string_view url) const;
    Json& profiles_for_writing();
    Json& state_for_writing();
    // What another program changed in the library, taken up without writing anything.
    LibrarySync take_up_library();
    // Makes `current` the current profile, another one than before.
    void show_profile(std::size_t current);
    // Runs `change` (bool(Report&): whether it changed the library) on the library as it
    // stands on disk and writes the result, making it again when another writer came first.
    // The report begins with what was taken up; a library that vanished is written back.
    template <class Change>
    Report change_library(Change&& change);
    StoredDocument::Commit write_library();
    // Sets members of the state as it stands on disk and writes it, again when another writer
    // came first. Returns what taking up the state had to say.
    template <class Change>
    Report change_state(Change&& change);
    // Sets one member of the state and writes it; memory keeps what is stored when the
    // write fails.
    Report write_state_member(const char* key, const Json& value);
    // Keeps hold of a library that is on disk, from its first read or write on.
    void hold_library();

    std::filesystem::path app_folder_;
    std::filesystem::path profiles_path_;
    std::filesystem::path state_path_;
    std::filesystem::path log_dir_;
    std::filesystem::path browser_data_dir_;  // the identities' own browser data
    KeptDocument library_kept_;  // the library as start-up found it, kept aside if unusable
    KeptDocument state_kept_;
    // The files as last read or written here. A file that only looks changed (restored,
    // touched) is known by its bytes and does not replace what is held here: after a write
    // that failed, memory is ahead of it.
    StoredDocument library_file_;
    StoredDocument state_file_;
    Json library_;
    // The library held here was read from its file or written to it: a library removed
    // meanwhile is written back, and other programs leave that to this session.
    bool library_stored_ = false;
    std::optional<LibraryHolder> holder_;
    std::uint64_t library_version_ = 0;
    std::uint64_t selection_ = 0;
    std::uint64_t state_version_ = 0;
    std::optional<std::string> gone_profile_;
    std::chrono::milliseconds lock_patience_ = LibraryLock::PATIENCE;
    Json state_;
    std::size_t current_profile_index_ = 0;
    bool logging_enabled_ = false;
    std::unique_ptr<SessionLogger> logger_;
};

}  // namespace tolvane
