#pragma once

#include <QPointer>

#include "platform/user_interface.h"

class QLabel;
class QWidget;

// The user-facing interface of the running program: modal message boxes over the window the user is
// working in, and the labels of the main window for the status line and the panels.
class MessageBoxUi : public UserInterface {
  public:
    struct Labels {
        QLabel* status = nullptr;
        QLabel* db_status = nullptr;
        QLabel* vpn_status = nullptr;
        QLabel* opcache_status = nullptr;
    };

    // owner is the main window; boxes go over an open modal dialog instead when there is one.
    explicit MessageBoxUi(QWidget* owner);

    // Texts set before the labels are bound are dropped; the labels start with texts of their own.
    void bind_labels(const Labels& labels);

    void show_error(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void show_info(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;

    void set_status(const QString& text) override;
    void set_db_status(const QString& text) override;
    void set_vpn_status(const QString& text) override;
    void set_opcache_status(const QString& text) override;

  private:
    QWidget* box_parent() const;

    QPointer<QWidget> owner_;
    QPointer<QLabel> status_;
    QPointer<QLabel> db_status_;
    QPointer<QLabel> vpn_status_;
    QPointer<QLabel> opcache_status_;
};
