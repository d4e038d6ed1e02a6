#pragma once

#include <QByteArray>
#include <QString>

#include "platform/app_error.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"

// Brings the managed OPcache block of php.ini up to date; never throws.
OpResult ensure_opcache_config(const AppLayout& layout);

// Asks the runtime's php through runner whether OPcache is loaded; always gives a status text for the
// runtime panel.
QString detect_opcache_status(const AppLayout& layout, ToolRunner& runner);

// A path as php.ini names it: absolute, links resolved, forward slashes only.
QString normalize_php_ini_path(const QString& path);

// The whole php.ini that ensure_opcache_config writes for the given file content: older managed blocks
// removed, other OPcache loader lines commented out, the block appended. Lines outside the managed ones
// keep their bytes (only line ends become the platform's), so a php.ini that is not UTF-8 is not damaged.
QByteArray php_ini_with_opcache_block(const QByteArray& original, const QString& dll_path,
                                      const QString& cache_dir);
