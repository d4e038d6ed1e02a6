/*
 * Passes the command line, the standard streams and the system hub's factory to run_gateway_cli.
 */
#include <iostream>

#include "cli/gateway_cli.h"
#include "hub/hub_settings.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_gateway_cli(arguments, std::cout, std::cerr, make_system_wireguard_hub);
}
