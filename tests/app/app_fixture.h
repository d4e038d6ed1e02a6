#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include "support/fake_platform.h"
#include "support/temp_app_dir.h"

// What the core's tests and the window's tests start from: a throw-away application folder and the fake
// platform, with the shutdown's view of the tunnel service.
class AppFixture : public ::testing::Test {
  protected:
    // A tunnel service that is installed and runs, as the shutdown finds it.
    void run_tunnel() {
        tunnel.exists = true;
        tunnel.running = true;
    }

    TempAppDir dir;
    FakePlatform platform;
    RecordingUi& ui = platform.ui;
    ManualScheduler& scheduler = platform.scheduler;
    FakeTunnelService& tunnel = *platform.tunnel;
    // What the shutdown asks of the tunnel service when it runs.
    const QStringList tunnel_stopped = {"exists", "stop"};
};
