/*
 * Polls the tunnel service, timing the wait only through the passed clock; an exception from a
 * query ends the wait and reaches the caller.
 */
#include "vpn/tunnel_service.h"

#include "platform/clock.h"

bool wait_for_vpn_service_state(TunnelService& service, Clock& clock, bool running, int timeout_s) {
    const qint64 deadline = clock.now_ms() + qint64(timeout_s) * 1000;
    while (clock.now_ms() < deadline) {
        if (service.vpn_service_running() == running) {
            return true;
        }
        clock.sleep_ms(250);
    }
    return service.vpn_service_running() == running;
}
