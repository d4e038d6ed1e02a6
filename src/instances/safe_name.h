#pragma once

#include <QString>

#include "settings/app_layout.h"

// The name with every character that is neither a letter or digit (Unicode) nor "-", "_" or "." replaced
// by "_": "Mein Shop/1" gives "Mein_Shop_1". Used for file names derived from instance names.
QString safe_name(const QString& name);

// The log of an instance's FastCGI workers: LOG_DIR / (safe_name + "-fcgi.log").
QString instance_log_path(const AppLayout& layout, const QString& instance_name);

// The front server's log of an instance's requests: LOG_DIR / (safe_name + "-access.log").
QString instance_access_log_path(const AppLayout& layout, const QString& instance_name);

// The PHP error log of an instance's scripts: LOG_DIR / (safe_name + "-php.log").
QString instance_php_log_path(const AppLayout& layout, const QString& instance_name);

// The log of an instance's scheduled job, its runs' output: LOG_DIR / (safe_name + "-jobs.log").
QString instance_jobs_log_path(const AppLayout& layout, const QString& instance_name);
// The Caddy directives an administrator adds to the instance's site, kept apart from the generated
// Caddyfile: CADDY_DIR / "sites" / (safe_name + ".caddy").
QString instance_caddy_snippet_path(const AppLayout& layout, const QString& instance_name);
