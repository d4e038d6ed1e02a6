#include <stdexcept>

#include "hub/hub_settings.h"

std::unique_ptr<WireGuardHub> make_system_wireguard_hub(const HubSettings&) {
    throw std::runtime_error("Der WireGuard-Hub ist in diesem Build noch nicht enthalten.");
}
