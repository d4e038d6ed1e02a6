#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "service/gateway_service.h"

// The gateway's command line (arguments without the program name):
//   [--config PFAD] serve | status | agents | routes | token add [--label T] [--agents M] [--subdomains M]
//   | token list | token revoke ID | agent remove ID
// Exit code 0 on success, 2 on a usage error (the usage line and "Fehler: ..." on err) or a failure
// ("Fehler: ..." in one line on err). -h/--help prints the help on out.
int run_gateway_cli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                    const HubFactory& make_hub);
