#pragma once

class CaddyFirewall;
class Clock;
class TimerScheduler;
class ToolRunner;
class TunnelService;
class UrlOpener;
class UserInterface;

// What the manager needs from the system it runs on, handed to the window once at its construction:
// the program entry fills it with the real implementations, tests with fakes. Nothing in it is replaced
// afterwards; everything must outlive the window.
struct PlatformServices {
    UserInterface& ui;
    TimerScheduler& scheduler;
    ToolRunner& tool_runner;
    UrlOpener& url_opener;
    CaddyFirewall& firewall;
    Clock& clock;
    // The WireGuard tunnel of the VPN agent; none until the agent is composed.
    TunnelService* tunnel_service = nullptr;
};
