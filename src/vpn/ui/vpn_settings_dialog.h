#pragma once

#include "platform/ui/form_dialog.h"
#include "vpn/vpn_agent.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// "Veltrane VPN konfigurieren": edits the agent's settings. "Speichern" hands them to the agent, which
// saves vpn.ini and re-renders the panel; an error keeps the dialog open. Tunnel and timers stay as they
// are.
class VpnSettingsDialog : public FormDialog {
    Q_OBJECT

  public:
    VpnSettingsDialog(VpnAgent& agent, QString host_name, QWidget* parent);

    void save();

  private:
    VpnAgent& agent_;
    QString host_name_;
    QCheckBox* enabled_;
    QLineEdit* controller_url_;
    QLabel* controller_url_warning_;
    QLineEdit* agent_token_;
    QLineEdit* agent_id_;
    QLineEdit* heartbeat_;
    QCheckBox* autoconnect_;
};

// Opens the dialog over parent, modal for the application, and returns at once; it deletes itself when
// closed.
VpnSettingsDialog* configure_vpn(QWidget* parent, VpnAgent& agent, const QString& host_name);
