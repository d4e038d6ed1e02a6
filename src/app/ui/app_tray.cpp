/*
 * Draws the tray icon in code and ties it to a two-entry menu whose actions are passed on as
 * open_requested() and exit_requested(). The constructor builds everything but leaves the icon
 * hidden; show_once() makes it visible and stop() hides it. shown_ records that show_once() has
 * run, not whether the icon is visible now.
 */
#include "app/ui/app_tray.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "settings/app_layout.h"

bool AppTray::is_available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QImage AppTray::create_tray_image() {
    QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // Without antialiasing every pixel is either background or one of the shape colours.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 44, 52, 255));
        // Corner points are inclusive: (6, 6) to (58, 58) covers 53 pixels each way.
        painter.drawRoundedRect(QRectF(6, 6, 53, 53), 12, 12);
        // Both corners are included: x 16 to 48 is 33 pixels, y 18 to 24 is 7, and 4 rows stay
        // free before the next bar at 29.
        painter.fillRect(QRect(QPoint(16, 18), QPoint(48, 24)), QColor(255, 140, 0, 255));
        painter.fillRect(QRect(QPoint(16, 29), QPoint(48, 35)), QColor(180, 180, 180, 255));
        painter.fillRect(QRect(QPoint(16, 40), QPoint(48, 46)), QColor(255, 140, 0, 255));
    }
    return canvas.convertToFormat(QImage::Format_RGBA8888);
}

AppTray::AppTray(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    QAction* open = menu_->addAction(QStringLiteral("Öffnen"));
    QAction* exit = menu_->addAction(QStringLiteral("Beenden"));
    connect(open, &QAction::triggered, this, &AppTray::open_requested);
    connect(exit, &QAction::triggered, this, &AppTray::exit_requested);

    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(create_tray_image())));
    icon_->setObjectName(IDENTIFIER);
    icon_->setToolTip(APP_NAME);
    // The icon does not take ownership of the menu, so menu_ has to outlive it.
    icon_->setContextMenu(menu_.get());
}

AppTray::~AppTray() = default;

void AppTray::show_once() {
    if (shown_) {
        return;
    }
    shown_ = true;
    icon_->show();
}

void AppTray::stop() {
    icon_->hide();
}
