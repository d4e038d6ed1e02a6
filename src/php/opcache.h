#pragma once

#include <QString>

#include "platform/app_error.h"
#include "settings/app_layout.h"

// Brings the managed OPcache block of php.ini up to date; never throws.
OpResult ensure_opcache_config(const AppLayout& layout);

// Asks the runtime's php whether OPcache is loaded; always gives a status text for the runtime panel.
QString detect_opcache_status(const AppLayout& layout);
