#pragma once

#include <QTest>
#include <memory>
#include <optional>

#include "vpn/vpn_agent.h"

// The buttons' workflows finish on the GUI thread after their background thread: these start one and let
// events arrive until its finish reports, true when it succeeded. A finish that never comes counts as a
// failure; the result is kept alive for a finish that comes after the wait has given up.
template <typename Start>
bool workflow_outcome(Start start) {
    auto outcome = std::make_shared<std::optional<bool>>();
    start([outcome](bool succeeded) { *outcome = succeeded; });
    return QTest::qWaitFor([&] { return outcome->has_value(); }, 60000) && **outcome;
}

inline bool register_and_wait(VpnAgent& agent, bool silent = false) {
    return workflow_outcome(
        [&](VpnAgent::WorkflowDone done) { agent.vpn_register(silent, std::move(done)); });
}

inline bool connect_and_wait(VpnAgent& agent, bool silent = false) {
    return workflow_outcome([&](VpnAgent::WorkflowDone done) { agent.vpn_connect(silent, std::move(done)); });
}

inline bool disconnect_and_wait(VpnAgent& agent) {
    return workflow_outcome([&](VpnAgent::WorkflowDone done) { agent.vpn_disconnect(std::move(done)); });
}
