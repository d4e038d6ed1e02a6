#pragma once

#include "platform/url_opener.h"

class UserInterface;

// Hands the address to the desktop's handler for it (ShellExecute on Windows, xdg-open elsewhere) and
// says so when the desktop has none, rather than doing nothing.
class DesktopUrlOpener : public UrlOpener {
  public:
    explicit DesktopUrlOpener(UserInterface& ui) : ui_(ui) {}
    void open_url(const QString& url) override;

  private:
    UserInterface& ui_;
};
