#pragma once

#include <QString>

// Opens an address in the default browser without waiting for it and without a shell. Logic holds this
// seam; the window installs the desktop implementation, tests record the addresses.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual void open_url(const QString& url) = 0;
};
