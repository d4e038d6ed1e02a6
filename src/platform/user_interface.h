#pragma once

#include <QString>

// Everything a user sees outside the widgets' own content goes through this interface: message boxes,
// yes/no questions, the status line and the three panel texts. The window installs the real one; tests
// install a recorder with scripted answers.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual void show_warning(const QString& title, const QString& text) = 0;
    virtual void show_info(const QString& title, const QString& text) = 0;
    // true for "Ja"
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;

    virtual void set_status(const QString& text) = 0;
    virtual void set_db_status(const QString& text) = 0;
    virtual void set_vpn_status(const QString& text) = 0;
    virtual void set_opcache_status(const QString& text) = 0;
};
