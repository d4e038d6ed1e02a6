#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/platform_services.h"
#include "instances/caddy_firewall.h"
#include "instances/instance_table.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/panel_texts.h"
#include "platform/tool_runner.h"
#include "platform/url_opener.h"
#include "platform/user_interface.h"
#include "settings/settings_records.h"

class AppCore;
class FakeTunnelService;
struct AppLayout;

// What the manager would show the user: boxes are written to stderr with the time they came and kept;
// every question is answered "Ja", as a user who agrees to an edit's restart does.
class SoakUi : public UserInterface {
  public:
    struct Box {
        double at_ms = 0;
        QString title;
        QString text;
    };
    void show_error(const QString& title, const QString& text) override { box(title, text); }
    void show_warning(const QString& title, const QString& text) override { box(title, text); }
    void show_info(const QString& title, const QString& text) override { box(title, text); }
    bool ask_yes_no(const QString&, const QString&) override { return true; }
    void set_status(const QString&) override {}
    void set_db_status(const QString&) override {}
    void set_vpn_status(const QString&) override {}
    void set_opcache_status(const QString&) override {}

    const QList<Box>& boxes() const { return boxes_; }

  private:
    void box(const QString& title, const QString& text);
    QList<Box> boxes_;
};

// The window's table as the core sees it: the rows are not drawn, the selection is what the soak sets.
class SoakTableView : public InstanceTableView {
  public:
    void show_rows(const QList<InstanceRow>&) override {}
    std::optional<QString> selected_id() const override { return selected_; }
    void select_id(const QString& id) override { selected_ = id; }

  private:
    std::optional<QString> selected_;
};

class NoBrowser : public UrlOpener {
  public:
    void open_url(const QString&) override {}
};

// The manager's core as the window composes it, over the real tool runner, timers and HTTP client, with
// no firewall and a tunnel service that is never asked to run. The editor is a function the soak sets
// before it clicks "Bearbeiten".
class SoakManager {
  public:
    explicit SoakManager(const AppLayout& layout);
    ~SoakManager();

    AppCore& core() { return *core_; }
    SoakUi& ui() { return ui_; }
    SoakTableView& table_view() { return table_view_; }
    // What the next "Bearbeiten" saves, given the record it opens on.
    std::function<Instance(const Instance&)> edit;

  private:
    SoakUi ui_;
    PanelTexts panel_texts_;
    NoBrowser browser_;
    SoakTableView table_view_;
    std::shared_ptr<FakeTunnelService> tunnel_;
    std::unique_ptr<AppCore> core_;
};
