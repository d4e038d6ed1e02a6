#pragma once

#include <memory>

class CaddyFirewall;
class Clock;
class HttpClient;
class PanelTexts;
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
    // What the user interface last set as the status line and panel texts, for the window to show.
    PanelTexts& panel_texts;
    TimerScheduler& scheduler;
    // The shared ones are also used by the background threads that run tools, wait, query the tunnel or
    // call the remote services, so a thread still running when the window is gone keeps what it uses.
    std::shared_ptr<ToolRunner> tool_runner;
    UrlOpener& url_opener;
    std::shared_ptr<CaddyFirewall> firewall;
    std::shared_ptr<Clock> clock;
    // The WireGuard tunnel of the VPN agent.
    std::shared_ptr<TunnelService> tunnel_service;
    // Requests to the VPN controller and the proxy API.
    std::shared_ptr<HttpClient> http_client;
};
