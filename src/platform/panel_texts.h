#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>

// The texts of the window's status line and its three panels as the manager last set them. The user
// interface of the running program writes them; the window shows what is there when it is built and
// follows every change, so neither needs the other to exist first.
class PanelTexts : public QObject {
    Q_OBJECT

  public:
    enum class Panel { Status, Database, Vpn, Opcache };

    // Empty while the manager has set no text for that panel: the window keeps its own first text.
    std::optional<QString> text(Panel panel) const;
    void set(Panel panel, const QString& text);

  signals:
    void changed(PanelTexts::Panel panel, const QString& text);

  private:
    std::array<std::optional<QString>, 4> texts_;
};
