#include "tolvane/ui/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace tolvane {

namespace {

std::optional<QString> run_file_dialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front();
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // names from a pack must never be read as markup
    box.exec();
}

}  // namespace

std::optional<QString> QtDialogs::ask_save_file(QWidget* parent, const QString& title,
                                                const QString& default_suffix,
                                                const QString& filter,
                                                const QString& initial_name) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(default_suffix);
    dialog.selectFile(initial_name);
    return run_file_dialog(dialog);
}

std::optional<QString> QtDialogs::ask_open_file(QWidget* parent, const QString& title,
                                                const QString& filter) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    return run_file_dialog(dialog);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

}  // namespace tolvane
