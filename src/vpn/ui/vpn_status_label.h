#pragma once

#include <QLabel>

// The VPN panel's status line. Its text carries the address, the agent, the heartbeat and the last error
// and can be longer than the panel is wide: it is cut at the label's edge with "…", and the tooltip shows
// all of it.
class VpnStatusLabel : public QLabel {
    Q_OBJECT

  public:
    explicit VpnStatusLabel(const QString& text, QWidget* parent = nullptr);

    // The text as it is painted at the label's present width.
    QString shown_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
