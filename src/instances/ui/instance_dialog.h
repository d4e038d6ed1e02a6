#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "instances/instance_form.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The instance editor: a fixed-size, application-modal window over the main window. "Speichern" (also
// the Return key) checks the input; a failed check shows an error box titled "Fehler" and keeps the
// dialog open, a passed one closes it with the record in result(). "Abbrechen", Escape and closing the
// window end it without a record.
class InstanceDialog : public QDialog {
    Q_OBJECT

  public:
    // Offset of the dialog's top-left corner from the main window's.
    static constexpr int PLACEMENT_OFFSET = 80;

    InstanceDialog(QWidget* parent, const QString& title, const std::optional<Instance>& instance,
                   const AppLayout& layout);

    // Empty until "Speichern" succeeded; then the new record. (Hides QDialog's numeric result code.)
    const std::optional<Instance>& result() const { return result_; }

    // The values as they stand in the fields.
    InstanceForm form() const;

    void save();
    void choose_webroot();
    // Once the web root field is left: the folder in the form it is stored in and the table shows
    // (relative to the application folder when inside it).
    void show_stored_webroot();
    // The snippet file of the instance as the name stands, relative to the application folder.
    void show_snippet_file();

    // Seams for tests: the folder picker (returns the chosen folder, empty when cancelled) and the
    // error box.
    std::function<QString(QWidget* parent, const QString& title, const QString& start_dir)> pick_folder;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_error;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void place_over_parent();

    AppLayout layout_;
    QString proxy_url_;
    std::optional<Instance> result_;

    QLineEdit* name_;
    QLineEdit* webroot_;
    QPushButton* browse_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* subdomain_;
    QComboBox* proto_;
    QLineEdit* front_controller_;
    QLineEdit* workers_;
    QPlainTextEdit* php_settings_;
    QLineEdit* job_script_;
    QLineEdit* job_interval_;
    QPlainTextEdit* denied_paths_;
    QLabel* snippet_file_;
    QCheckBox* autostart_;
    QPushButton* save_;
    QPushButton* cancel_;
};

// Opens the editor modally over parent, waits until it is closed and returns its result.
std::optional<Instance> run_instance_dialog(QWidget* parent, const AppLayout& layout, const QString& title,
                                            const std::optional<Instance>& instance);
