#include "tolvane/open/message.hpp"

#include <iostream>
#include <string>
#include <string_view>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"

namespace tolvane {

int message_main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tolvane-message error|warning LINE..." << std::endl;
        return 2;
    }
    const bool error = std::string_view(argv[1]) == "error";
    QString text;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            text += QStringLiteral("\n\n");
        text += QString::fromUtf8(argv[i]);
    }
    // Said on standard error as well by whoever started this, so a missing display ends
    // here quietly rather than in Qt's abort.
    std::string reason;
    if (!display_available(reason)) {
        std::cerr << "tolvane-message: " << reason << std::endl;
        return 1;
    }
    ToolkitArguments toolkit_arguments(argv[0]);
    QApplication application(toolkit_arguments.argc(), toolkit_arguments.argv());
    set_window_icon(application);
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Tolvane"),
                    text, QMessageBox::Ok);
    // A link or a profile name is never markup; the user may copy any of it (Ctrl+C copies
    // the whole message).
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
    return 0;
}

}  // namespace tolvane
