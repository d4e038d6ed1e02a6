/*
 * Paints a label's text shortened to its present width, while text() keeps the full string for the
 * tooltip. The short form is computed at every paint and never stored, so a new text, font or
 * width needs no extra update.
 */
#include "vpn/ui/vpn_status_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

VpnStatusLabel::VpnStatusLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString VpnStatusLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void VpnStatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

bool VpnStatusLabel::event(QEvent* event) {
    // The tooltip follows the text, which the window sets without telling the label anything else.
    if (event->type() == QEvent::ToolTip) {
        if (text().isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        }
        // Reports the event as handled, so QLabel's own tooltip handling does not run as well.
        return true;
    }
    return QLabel::event(event);
}
