// Every user action of the window on a large library, each timed beside the work it cannot
// avoid, in one process: bench_actions APP_FOLDER PACK_FILE REPS
//
// An action is timed from its call until the events it posted (layout, repaint) have been
// handled, since only then does the user see its result; the call alone is reported too.
// References: the whole-library save_json that every editing action must do; one read of
// the pack plus that save for Import; one resolve_profile for Match URL; filling the four
// form fields for a selection.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTreeView>

#include "bench_util.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/storage.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/dialogs.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/ui/window_parts.hpp"

namespace {

using bench::Clock;
using bench::seconds_since;
using tolvane::Json;

// Answers the import dialog with the pack; any message box means the run went wrong.
class PackDialogs : public tolvane::Dialogs {
  public:
    explicit PackDialogs(QString pack) : pack_(std::move(pack)) {}
    std::optional<QString> ask_save_file(QWidget*, const QString&, const QString&, const QString&,
                                         const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> ask_open_file(QWidget*, const QString&, const QString&) override {
        return pack_;
    }
    void show_warning(QWidget*, const QString&, const QString& text) override { box(text); }
    void show_error(QWidget*, const QString&, const QString& text) override { box(text); }

  private:
    [[noreturn]] static void box(const QString& text) {
        std::cerr << "bench_actions: unexpected message box: " << text.toStdString() << std::endl;
        std::exit(1);
    }
    QString pack_;
};

struct Samples {
    std::vector<double> action;       // call plus the events it posted
    std::vector<double> action_call;  // the call alone
    std::vector<double> reference;
};

// Runs `work` and then the events it left behind; returns {call, call + events}.
std::pair<double, double> timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    const double call = seconds_since(start);
    QApplication::processEvents();
    return {call, seconds_since(start)};
}

std::string text_or_empty(const Json& profile, const char* key) {
    const auto found = profile.find(key);
    return found != profile.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bench_actions APP_FOLDER PACK_FILE REPS\n";
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path folder = argv[1];
    const std::string pack = argv[2];
    const int reps = std::stoi(argv[3]);

    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    PackDialogs dialogs(QString::fromStdString(pack));
    QMainWindow window;
    tolvane::TolvaneApp running(&window, folder, dialogs);
    // Each action runs as a click runs it: through the button, on the real window.
    const tolvane::WindowParts app(window, running);
    const tolvane::Session& session = running.session();
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();

    // Import replaces the library object, so nothing below keeps a reference into it.
    const std::size_t count = session.library().at("profiles").size();
    const std::string unmatched_url = "https://www.unmatched-domain.invalid/login?next=/";
    const std::string owner_name =
        session.library().at("profiles").at(count / 2).at("name").get<std::string>();

    auto save_reference = [&] { tolvane::save_json(session.profiles_path(), session.library()); };
    // The form set as the window shows it: each text from its start, then the identity fields.
    auto set_field = [](QLineEdit* field, const std::string& text) {
        field->setText(QString::fromStdString(text));
        field->setCursorPosition(0);
    };
    auto fill_reference = [&](std::size_t index) {
        const Json& profile = session.library().at("profiles").at(index);
        set_field(app.profile_name_entry, text_or_empty(profile, "name"));
        set_field(app.ua_entry, text_or_empty(profile, "user_agent"));
        std::string joined;
        for (const Json& argument : profile.at("extra_args")) {
            if (!joined.empty())
                joined += ' ';
            joined += argument.get<std::string>();
        }
        set_field(app.extra_args_entry, joined);
        set_field(app.notes_entry, text_or_empty(profile, "notes"));
        app.opens_in_combo->select(0);
        app.own_data_checkbox->setChecked(profile.contains("browser_data"));
    };

    std::map<std::string, Samples> results;
    auto record = [&](const std::string& name, bool keep, const std::function<void()>& action,
                      const std::function<void()>& reference, bool reference_first) {
        std::pair<double, double> act{};
        std::pair<double, double> ref{};
        if (reference_first) {
            ref = timed(reference);
            act = timed(action);
        } else {
            act = timed(action);
            ref = timed(reference);
        }
        if (!keep)
            return;
        Samples& samples = results[name];
        samples.action.push_back(act.second);
        samples.action_call.push_back(act.first);
        samples.reference.push_back(ref.second);
    };

    auto row_of = [&](const std::string& pattern, const std::string& name) {
        for (int row = 0; row < app.rules_model->rowCount(); ++row) {
            if (app.rules_model->pattern(row) == pattern && app.rules_model->profile(row) == name)
                return row;
        }
        std::cerr << "bench_actions: added rule not in the table\n";
        std::exit(1);
    };

    // The first round warms caches and is not kept.
    for (int rep = 0; rep <= reps; ++rep) {
        const bool keep = rep > 0;
        const bool reference_first = rep % 2 == 0;

        const std::size_t pick = (count / 3 + static_cast<std::size_t>(rep) * 97) % count;
        const std::size_t other = (pick + 1) % count;
        record(
            "select", keep,
            [&] {
                app.profile_combo->setCurrentIndex(static_cast<int>(pick));
                emit app.profile_combo->activated(static_cast<int>(pick));
            },
            [&] { fill_reference(other); }, reference_first);

        record(
            "save_profile", keep, [&] { app.save_button->click(); }, save_reference,
            reference_first);

        // New then Delete leaves the library as it was.
        const std::size_t before = session.library().at("profiles").size();
        record(
            "new_profile", keep, [&] { app.new_profile_button->click(); }, save_reference,
            reference_first);
        record(
            "delete_profile", keep, [&] { app.delete_button->click(); }, save_reference,
            reference_first);
        if (session.library().at("profiles").size() != before) {
            std::cerr << "bench_actions: New + Delete changed the library size\n";
            return 1;
        }

        // Add Rule then Delete Selected on its row leaves the library as it was.
        const std::string pattern = "*.bench-added-" + std::to_string(rep) + ".example";
        app.rule_pattern_entry->setText(QString::fromStdString(pattern));
        app.rule_profile_combo->set_text(QString::fromStdString(owner_name));
        record(
            "add_rule", keep, [&] { app.add_rule_button->click(); }, save_reference,
            reference_first);
        const int row = row_of(pattern, owner_name);
        app.rules_tree->selectionModel()->select(
            app.rules_model->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        record(
            "delete_rule", keep, [&] { app.delete_rule_button->click(); }, save_reference,
            reference_first);

        app.url_entry->setText(QString::fromStdString(unmatched_url));
        record(
            "match_url", keep, [&] { app.match_button->click(); },
            [&] {
                const Json* found = tolvane::resolve_profile(session.library(), unmatched_url,
                                                             session.current_profile_index());
                if (found == nullptr)
                    std::exit(1);
            },
            reference_first);

        record(
            "import", keep, [&] { app.import_button->click(); },
            [&] {
                const std::optional<Json> loaded = tolvane::load_json(pack);
                if (!loaded)
                    std::exit(1);
                tolvane::save_json(session.profiles_path(), *loaded);
            },
            reference_first);
    }

    const bench::Memory memory = bench::memory_now();
    std::ostringstream out;
    out.precision(9);
    out << "{\"profiles\":" << count << ",\"rss_kib\":" << memory.rss_kib
        << ",\"hwm_kib\":" << memory.hwm_kib << ",\"actions\":{";
    bool first = true;
    for (const auto& [name, samples] : results) {
        out << (first ? "" : ",") << '"' << name
            << "\":{\"action\":" << bench::json_list(samples.action)
            << ",\"action_call\":" << bench::json_list(samples.action_call)
            << ",\"reference\":" << bench::json_list(samples.reference) << '}';
        first = false;
    }
    out << "}}";
    std::cout << out.str() << std::endl;
    std::_Exit(0);  // tearing down a 100,000-rule window is not part of any measure
}
