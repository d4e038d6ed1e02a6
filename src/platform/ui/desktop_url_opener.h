#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/url_opener.h"

class UserInterface;

// Hands the address to the desktop's handler for it (ShellExecute on Windows, xdg-open elsewhere)
// without waiting for it. When the desktop has no handler, or the handler says it could not open the
// address, a box tells so and gives the address (for a file, its path), which is put on the clipboard
// too: with no browser for this account or no desktop at all, the user can still take it elsewhere.
class DesktopUrlOpener : public UrlOpener {
  public:
    explicit DesktopUrlOpener(UserInterface& ui) : ui_(ui) {}
    void open_url(const QString& url) override;

  private:
    using Failed = std::function<void(const QString& reason)>;
    // The system's half: starts the handler and calls failed with the reason, at once or later on the
    // GUI thread.
    void launch(const QString& url, Failed failed);
    void report_failure(const QString& url, const QString& reason);

    UserInterface& ui_;
    // Handler runs that are still under way; they end with the opener.
    QObject runs_;
};
