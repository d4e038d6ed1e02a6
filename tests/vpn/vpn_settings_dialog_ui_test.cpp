/*
 * Opens the VPN settings dialog on an agent from the fixture and drives it through its fields and
 * buttons. open_dialog has to run before the helpers, since they look things up by object name in
 * the dialog it stores, and settings a test wants to see in the fields are changed before it.
 * Saving is judged by what the file, the agent and the status line hold afterwards. A refused
 * heartbeat or a cancel must leave the agent's settings as they were.
 */
#include "vpn/ui/vpn_settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/box_answerer.h"
#include "support/test_files.h"
#include "vpn/vpn_agent_fixture.h"

namespace {

// The hint speaks of the tunnel tools of the system the dialog runs on.
#ifdef Q_OS_WIN
const char* const TUNNEL_TOOLS_HINT =
    "WireGuard for Windows muss installiert sein oder als wireguard\\ bereitliegen.";
#else
const char* const TUNNEL_TOOLS_HINT =
    "Die WireGuard-Werkzeuge wg und wg-quick müssen installiert sein (Debian-Paket wireguard-tools).";
#endif

class VpnSettingsDialogTest : public VpnAgentFixture {
  protected:
    // configure_vpn returns with the dialog already shown and does not block, so the test can go
    // on to drive it. The name Büro PC comes back as büro-pc in a generated agent id.
    VpnSettingsDialog& open_dialog() {
        dialog = configure_vpn(nullptr, make_agent(), QStringLiteral("Büro PC"));
        return *dialog;
    }
    // Null when no field has that object name. The tests use the result unchecked, so a field
    // renamed in the dialog must be renamed here too.
    QLineEdit* entry(const char* name) { return dialog->findChild<QLineEdit*>(name); }
    QCheckBox* check(const char* name) { return dialog->findChild<QCheckBox*>(name); }
    // The button is found by its German label; if that label changes, nothing is clicked and the
    // checks after it fail.
    void click_save() {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Speichern") {
                button->click();
            }
        }
    }

    // A QPointer turns null by itself when the dialog is deleted, so a test may still ask about it
    // after saving.
    QPointer<VpnSettingsDialog> dialog;
};

TEST_F(VpnSettingsDialogTest, RowsFieldsAndButtonsInOrder) {
    settings.heartbeat_interval = 45;
    VpnSettingsDialog& shown = open_dialog();
    EXPECT_EQ(shown.windowTitle(), "Veltrane VPN konfigurieren");
    EXPECT_TRUE(shown.isModal());
    EXPECT_TRUE(shown.isVisible());
    const auto* grid = shown.findChild<QGridLayout*>();
    QStringList rows;
    // Only column 0 is read. It holds the labels, the check boxes, the hint and the layout with
    // the two buttons, which gives the nine expected texts from top to bottom. A cell without an
    // item yields null.
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* item = grid->itemAtPosition(row, 0);
        if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr) {
            rows << label->text();
        } else if (auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr) {
            rows << box->text();
        } else if (item && item->layout()) {
            auto* buttons = item->layout();
            for (int i = 0; i < buttons->count(); ++i) {
                if (auto* button = qobject_cast<QPushButton*>(buttons->itemAt(i)->widget())) {
                    rows << button->text();
                }
            }
        }
    }
    EXPECT_EQ(rows, QStringList({"VPN-Agent aktivieren", "Controller-URL", "Agent-Token", "Agent-ID",
                                 "Heartbeat Sekunden", "Beim Start automatisch verbinden", TUNNEL_TOOLS_HINT,
                                 "Speichern", "Abbrechen"}));
    EXPECT_EQ(entry("agent_token")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(entry("agent_token")->text(), TOKEN);
    EXPECT_EQ(entry("heartbeat_interval")->text(), "45");
    EXPECT_TRUE(check("enabled")->isChecked());
    EXPECT_EQ(entry("controller_url")->width(), entry("agent_id")->width());
    EXPECT_TRUE(shown.findChild<QLabel*>("hint")->styleSheet().contains("#666666"));
    shown.close();
}

TEST_F(VpnSettingsDialogTest, APlainHttpUrlToAnotherMachineShowsAWarningAsTyped) {
    settings.controller_url = QStringLiteral("http://vpn.example.net:8080");
    open_dialog();
    const auto* warning = dialog->findChild<QLabel*>("controller_url_warning");
    ASSERT_NE(warning, nullptr);
    // isVisible is true only while the dialog around the label is shown as well, so the dialog has
    // to stay open for these checks.
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(),
              "Achtung: Über http:// geht das Agent-Token unverschlüsselt an den Controller. "
              "Bitte https:// verwenden.");
    const struct {
        const char* url;
        bool warned;
    } typed[] = {{"https://vpn.example.net", false}, {"http://127.0.0.1:8080", false},
                 {"http://10.1.2.3:8080", true},     {"http://[::1]:8080", false},
                 {"http://localhost:9000", false},   {"http://vpn.example.net", true}};
    for (const auto& c : typed) {
        // setText emits textChanged but not textEdited, so a dialog listening to textEdited alone
        // would fail here.
        entry("controller_url")->setText(QString::fromUtf8(c.url));
        EXPECT_EQ(warning->isVisible(), c.warned) << c.url;
    }
    dialog->close();
}

TEST_F(VpnSettingsDialogTest, SaveStoresTheSettingsWithTheTokenProtected) {
    open_dialog();
    entry("controller_url")->setText("  https://vpn.example.net// ");
    entry("agent_token")->setText(" neu ");
    // An emptied id makes saving generate one from the host name.
    entry("agent_id")->clear();
    entry("heartbeat_interval")->setText("5");
    check("autoconnect")->setChecked(true);
    click_save();
    QApplication::processEvents();
    // Closing may delete the dialog or only hide it; both count.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    const VpnSettings saved = load_vpn_settings(dir.layout(), key_folder());
    EXPECT_EQ(saved.controller_url, "https://vpn.example.net");
    EXPECT_EQ(saved.agent_token, " neu ");
    EXPECT_EQ(saved.heartbeat_interval, 10);
    EXPECT_TRUE(saved.autoconnect);
    EXPECT_TRUE(saved.agent_id.startsWith("appserver-büro-pc-"));
    EXPECT_EQ(agent->vpn_settings(), saved);
    // The file itself must not show the token, although loading it with the key folder gave it
    // back unchanged.
    EXPECT_FALSE(read_text(dir.layout().VPN_CONFIG_FILE).contains("neu"));
    EXPECT_EQ(ui.vpn_status, "Getrennt | Agent " + saved.agent_id);
}

TEST_F(VpnSettingsDialogTest, BadHeartbeatKeepsTheDialogOpenAndChangesNothing) {
    open_dialog();
    const QByteArray before = read_all(dir.layout().VPN_CONFIG_FILE);
    entry("heartbeat_interval")->setText("2.5");
    // A valid change beside the bad heartbeat: the refusal must hold back the id as well.
    entry("agent_id")->setText("anders");
    // Must exist before the click, because the message box opens while click() is still running.
    BoxAnswerer boxes;
    click_save();
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].title, "Fehler");
    EXPECT_EQ(boxes.seen[0].text, "Heartbeat muss eine Zahl sein.");
    EXPECT_EQ(boxes.seen[0].parent, dialog.data());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(agent->vpn_settings().agent_id, settings.agent_id);
    EXPECT_EQ(read_all(dir.layout().VPN_CONFIG_FILE), before);
    dialog->close();
}

TEST_F(VpnSettingsDialogTest, CancelChangesNothing) {
    open_dialog();
    entry("agent_id")->setText("anders");
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == "Abbrechen") {
            button->click();
        }
    }
    // Lets whatever the click queued run first, so that a late save would show.
    QApplication::processEvents();
    EXPECT_EQ(agent->vpn_settings().agent_id, settings.agent_id);
}

}  // namespace
