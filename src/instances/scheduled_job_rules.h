#pragma once

#include <QString>
#include <optional>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

// What an instance's scheduled job may be: a PHP script inside its web root, named relative to it, and
// an interval of whole minutes. The editor and the schedule at the instance's start check it the same
// way, since server.ini may have been edited by hand.

inline constexpr int JOB_INTERVAL_MIN = 1;
inline constexpr int JOB_INTERVAL_MAX = 1440;

// The interval typed in the editor; nothing unless it is a whole number of minutes from 1 to 1440.
std::optional<int> parse_job_interval(const QString& text);
// The German message for an interval outside that range.
QString job_interval_message();

// Empty when script (relative to the web root, "/" or "\" between folders) is a .php file that lies
// inside the resolved web root; otherwise the German message. No "..", no absolute path, and a link that
// leads out of the web root is refused as well.
QString job_script_problem(const QString& webroot, const QString& script);

// The script as stored: "/" between folders on every system, since the editor takes "\" as well.
QString stored_job_script(const QString& script);

// The script's absolute path for an instance whose job passes job_script_problem.
QString job_script_path(const QString& webroot, const QString& script);

// Whether the instance has a job at all.
inline bool has_scheduled_job(const Instance& inst) {
    return !inst.job_script.isEmpty();
}
