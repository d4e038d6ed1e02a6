#pragma once

#include <QString>

#include "platform/port_owner.h"

// This test program as the system names the holder of a port it listens on.
PortOwner this_process();

// Whether the system's tables say which process holds a port: wine's TCP table leaves the owner out.
bool system_names_port_owners();

// What a start says when a server of this test holds its port; where the system does not name the
// holder, the text without it.
QString port_taken_by_this_process(int port);
