// The gateway's command line with a hub that records its peers in {state_dir}/recorded-peers instead
// of making a WireGuard interface, so the serve tests run the program's whole way without root rights
// or a WireGuard implementation.
#include <iostream>

#include "cli/gateway_cli.h"
#include "gateway/recording_hub.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_gateway_cli(arguments, std::cout, std::cerr, [](const HubSettings& settings) {
        return std::make_unique<RecordingHub>(settings.state_dir + "/recorded-peers");
    });
}
