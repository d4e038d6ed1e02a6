#pragma once

#include <QPointer>
#include <QString>
#include <optional>

#include "platform/user_interface.h"

class QLabel;
class QWidget;

// The user-facing interface of the running program: modal message boxes over the window the user is
// working in, and the labels of the main window for the status line and the panels. It exists before the
// window it shows on, so that the window can be built with it; attach() then names the window.
class MessageBoxUi : public UserInterface {
  public:
    struct Labels {
        QLabel* status = nullptr;
        QLabel* db_status = nullptr;
        QLabel* vpn_status = nullptr;
        QLabel* opcache_status = nullptr;
    };

    // owner is the main window; boxes go over an open modal dialog instead when there is one.
    explicit MessageBoxUi(QWidget* owner = nullptr);

    // The window and its labels. A text set before is shown once its label is attached; a label whose
    // text was never set keeps its own first text.
    void attach(QWidget* owner, const Labels& labels);

    void show_error(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void show_info(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;

    void set_status(const QString& text) override;
    void set_db_status(const QString& text) override;
    void set_vpn_status(const QString& text) override;
    void set_opcache_status(const QString& text) override;

  private:
    // A label's text, also while the label is not attached yet.
    struct Panel {
        QPointer<QLabel> label;
        std::optional<QString> text;
        void show(const QString& new_text);
        void attach(QLabel* new_label);
    };

    QWidget* box_parent() const;

    QPointer<QWidget> owner_;
    Panel status_;
    Panel db_status_;
    Panel vpn_status_;
    Panel opcache_status_;
};
