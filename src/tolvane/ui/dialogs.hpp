// File dialogs and message boxes, behind an interface that tests can answer.
#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace tolvane {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The chosen file, or nothing when the user cancelled.
    virtual std::optional<QString> ask_save_file(QWidget* parent, const QString& title,
                                                 const QString& default_suffix,
                                                 const QString& filter,
                                                 const QString& initial_name) = 0;
    virtual std::optional<QString> ask_open_file(QWidget* parent, const QString& title,
                                                 const QString& filter) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real thing: Qt's own (non-native) dialogs, so they take the dark theme.
class QtDialogs : public Dialogs {
  public:
    std::optional<QString> ask_save_file(QWidget* parent, const QString& title,
                                         const QString& default_suffix, const QString& filter,
                                         const QString& initial_name) override;
    std::optional<QString> ask_open_file(QWidget* parent, const QString& title,
                                         const QString& filter) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace tolvane
