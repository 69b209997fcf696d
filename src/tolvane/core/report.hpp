// What one step of an action has to say, in words and colours that any front end can show:
// the window turns a Report into console lines, its status line and message boxes; a program
// without a window prints it or puts it into a dialog.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// The colour of a console line, by what the line reports.
enum class LogTag { accent, good, warn, muted };

struct ReportLine {
    std::string text;
    LogTag tag = LogTag::accent;

    bool operator==(const ReportLine&) const = default;
};

// What one step of an action shows, in this order: the status, the console lines, then a
// message box. Each console line also goes to the session log (Session::record).
struct Report {
    std::optional<std::string> status;  // none: the status line stays as it is
    std::vector<ReportLine> lines;
    std::optional<std::string> warning;  // a warning box
    std::optional<std::string> error;    // an error box

    void line(std::string text, LogTag tag) { lines.push_back({std::move(text), tag}); }
};

}  // namespace tolvane
