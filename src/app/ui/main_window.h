#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/app_core.h"
#include "app/ui/app_widgets.h"
#include "instances/ui/instance_table_view.h"

class AppTray;
class PanelTexts;
class QPushButton;

// The main window of the manager over its application core: it builds the widgets, binds the controls
// to the core's operations, shows what the core reports and holds the tray. The core is built with the
// window's instance table and editor, once the widgets exist.
class App : public QMainWindow {
    Q_OBJECT

  public:
    // After the import pass of the start-up schedule (1400 ms).
    static constexpr int SAMPLE_OFFER_MS = 1600;
    // The smallest window with the table's columns at their own widths.
    static constexpr int MINIMUM_WIDTH = 1000;
    static constexpr int MINIMUM_HEIGHT = 480;

    App(const AppLayout& layout, bool start_in_tray, const PlatformServices& services);
    ~App() override;

    AppCore& core() { return *core_; }
    const AppWidgets& widgets() const { return widgets_; }

    // Tray mode.
    void on_unmap();
    void hide_to_tray();
    void restore_from_tray();
    void exit_from_tray();
    AppTray* tray_icon() const { return tray_icon_.get(); }  // nullptr until the first hide to the tray

  signals:
    // The window is gone from the screen and every server is stopped; the event loop may end.
    void shutdown_complete();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void bind(QPushButton* button, std::function<void()> command);
    // Every control of the window and the operation it runs, in one place.
    // The labels show the texts there are and follow every change.
    void show_panel_texts(const PanelTexts& texts);
    void bind_controls();
    // "Importieren" and the line of the last import.
    void bind_import_controls();
    // The window's part of the shutdown sequence, once the core has stopped every server.
    void finish_shutdown();

    AppWidgets widgets_;
    std::unique_ptr<TreeInstanceTableView> table_view_;
    std::unique_ptr<AppCore> core_;
    std::unique_ptr<AppTray> tray_icon_;
};
