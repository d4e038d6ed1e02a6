#pragma once

#include <QString>

#include "platform/user_interface.h"

class PanelTexts;
class QWidget;

// The user-facing interface of the running program: modal message boxes over the window the user is
// working in, and the texts of the status line and the panels, which go to the panel texts the window
// shows.
class MessageBoxUi : public UserInterface {
  public:
    // Boxes go over an open modal dialog, else over the active window, else over the main window.
    explicit MessageBoxUi(PanelTexts& panels);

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

    PanelTexts& panels_;
};
