/*
 * Builds the form for the VPN settings, fills it from the agent's present values and hands the
 * edited values back on request. The fields hold plain text and check marks: vpn_settings_entry
 * turns settings into that form, and vpn_settings_from_entry turns it back and can refuse it with
 * AppError. Nothing reaches the agent before save.
 */
#include "vpn/ui/vpn_settings_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/app_error.h"
#include "vpn/vpn_settings_form.h"

namespace {
constexpr int ENTRY_WIDTH = 48;

// What the tunnel needs on the system the manager runs on.
#ifdef Q_OS_WIN
const QString TUNNEL_TOOLS_HINT =
    QStringLiteral("WireGuard for Windows muss installiert sein oder als wireguard\\ bereitliegen.");
#else
const QString TUNNEL_TOOLS_HINT = QStringLiteral(
    "Die WireGuard-Werkzeuge wg und wg-quick müssen installiert sein (Debian-Paket wireguard-tools).");
#endif
}  // namespace

VpnSettingsDialog::VpnSettingsDialog(VpnAgent& agent, QString host_name, QWidget* parent)
    : FormDialog(QStringLiteral("Veltrane VPN konfigurieren"), parent),
      agent_(agent),
      host_name_(std::move(host_name)) {
    enabled_ = add_check_row(QStringLiteral("VPN-Agent aktivieren"), QStringLiteral("enabled"));
    controller_url_ =
        add_entry_row(QStringLiteral("Controller-URL"), QStringLiteral("controller_url"), ENTRY_WIDTH);
    controller_url_warning_ = add_note_row(QStringLiteral("controller_url_warning"));
    // Connected before the fields are filled below, so a stored URL gets its warning as soon as
    // the dialog opens. An empty stored URL changes no text and therefore emits no signal.
    connect(controller_url_, &QLineEdit::textChanged, this,
            [this](const QString& url) { set_note(controller_url_warning_, controller_url_warning(url)); });
    agent_token_ =
        add_entry_row(QStringLiteral("Agent-Token"), QStringLiteral("agent_token"), ENTRY_WIDTH, true);
    agent_id_ = add_entry_row(QStringLiteral("Agent-ID"), QStringLiteral("agent_id"), ENTRY_WIDTH);
    heartbeat_ = add_entry_row(QStringLiteral("Heartbeat Sekunden"), QStringLiteral("heartbeat_interval"),
                               ENTRY_WIDTH);
    autoconnect_ =
        add_check_row(QStringLiteral("Beim Start automatisch verbinden"), QStringLiteral("autoconnect"));
    add_hint_row(TUNNEL_TOOLS_HINT);
    QPushButton* save_button = add_buttons(QStringLiteral("Speichern"));
    connect(save_button, &QPushButton::clicked, this, &VpnSettingsDialog::save);

    const VpnSettingsEntry entry = vpn_settings_entry(agent_.vpn_settings());
    enabled_->setChecked(entry.enabled);
    controller_url_->setText(entry.controller_url);
    agent_token_->setText(entry.agent_token);
    agent_id_->setText(entry.agent_id);
    heartbeat_->setText(entry.heartbeat);
    autoconnect_->setChecked(entry.autoconnect);
}

void VpnSettingsDialog::save() {
    VpnSettingsEntry entry;
    entry.enabled = enabled_->isChecked();
    entry.controller_url = controller_url_->text();
    entry.agent_token = agent_token_->text();
    entry.agent_id = agent_id_->text();
    entry.heartbeat = heartbeat_->text();
    entry.autoconnect = autoconnect_->isChecked();
    // Converting the entry and saving it both happen inside the try, so an AppError from either
    // leaves the dialog open with the typed values still in the fields. Other exceptions are not
    // handled here.
    try {
        agent_.save_settings(vpn_settings_from_entry(entry, host_name_));
    } catch (const AppError& error) {
        show_error(QStringLiteral("Fehler"), error.message());
        return;
    }
    accept();
}

VpnSettingsDialog* configure_vpn(QWidget* parent, VpnAgent& agent, const QString& host_name) {
    auto* dialog = new VpnSettingsDialog(agent, host_name, parent);
    // The returned pointer dangles once the dialog has been closed and deleted, so a caller that
    // keeps it needs a QPointer or must watch for destroyed().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    return dialog;
}
