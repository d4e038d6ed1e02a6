/*
 * Gives a status label a text that fits, then one that does not, then enough room for it, and
 * compares what is drawn with the full text. The label keeps the whole text in text() and in the
 * tooltip, while shown_text() gives the shortened form.
 */
#include "vpn/ui/vpn_status_label.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "support/qstring_printer.h"

namespace {

const QString LONG_STATUS = QStringLiteral(
    "Getrennt | Agent appserver-test-1a2b3c4d | Fehler: Controller nicht erreichbar: Connection refused "
    "(http://127.0.0.1:9/api/agent/config)");

TEST(VpnStatusLabelTest, ALongTextIsCutAtTheEdgeAndShownWholeInTheTooltip) {
    const QString pending = QStringLiteral("Status wird geprüft...");
    VpnStatusLabel label(pending);
    // Room for the short text in whatever font the system has, far too little for the long one.
    label.resize(label.fontMetrics().horizontalAdvance(pending) + 20, 24);
    label.show();
    EXPECT_EQ(label.shown_text(), pending);

    label.setText(LONG_STATUS);
    const QString shown = label.shown_text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without the ellipsis the rest must be an unchanged beginning of the text, so the cut is at
    // the end.
    EXPECT_TRUE(LONG_STATUS.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
    EXPECT_EQ(label.text(), LONG_STATUS);

    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&label, &help);
    EXPECT_EQ(QToolTip::text(), LONG_STATUS);

    // Wide enough, nothing is cut.
    label.resize(label.fontMetrics().horizontalAdvance(LONG_STATUS) + 20, 24);
    EXPECT_EQ(label.shown_text(), LONG_STATUS);
    // The tooltip belongs to the whole application and could outlast this label.
    QToolTip::hideText();
}

}  // namespace
