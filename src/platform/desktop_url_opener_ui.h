#pragma once

#include "platform/url_opener.h"

// Hands the address to the desktop's handler for it (ShellExecute on Windows, xdg-open elsewhere).
class DesktopUrlOpener : public UrlOpener {
  public:
    void open_url(const QString& url) override;
};
