#pragma once

#include "support/gateway_namespaces.h"
#include "support/require_namespaces.h"

// The gateway and agent namespaces' own tools, then the empty-when-present text more_missing.
#define REQUIRE_GATEWAY_NAMESPACES_AND(more_missing)                                       \
    REQUIRE_NAMESPACES(GatewayNamespaces::missing_tool().isEmpty() ? QString(more_missing) \
                                                                   : GatewayNamespaces::missing_tool())

#define REQUIRE_GATEWAY_NAMESPACES() REQUIRE_GATEWAY_NAMESPACES_AND(QString())
