#pragma once

#include <QImage>
#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// The notification-area icon of the manager with its menu "Öffnen" / "Beenden". Qt runs the icon and
// its menu on the GUI thread; the menu's actions only emit signals, which the window receives queued,
// so the menu is never torn down from inside its own action.
class AppTray : public QObject {
    Q_OBJECT

  public:
    static inline const QString IDENTIFIER = QStringLiteral("veltrane_network_anwendungsserver");

    // Whether the desktop has a notification area; without one there is no tray mode.
    static bool is_available();

    // The 64 x 64 RGBA image of the icon.
    static QImage create_tray_image();

    // Builds the icon with identifier, image, tooltip and menu; it is shown by show_once().
    explicit AppTray(QObject* parent = nullptr);
    ~AppTray() override;

    // Shows the icon the first time; later calls change nothing, also after stop().
    void show_once();
    // Removes the icon from the notification area.
    void stop();

    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }
    bool shown() const { return shown_; }

  signals:
    void open_requested();
    void exit_requested();

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;  // declared after the menu: it goes first
    bool shown_ = false;
};
