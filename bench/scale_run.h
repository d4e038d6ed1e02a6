#pragma once

#include <QList>
#include <QString>

class BenchSite;
class Interruption;

// One row of the scale table: so many instances started as the autostart starts them, through the
// instance control on the schedule's timers, then left idle and shut down.
struct ScaleRow {
    int instances = 0;
    int answering = 0;                // instances whose hello page answered 200 before the wait ended
    double all_answering_ms = -1;     // from the schedule's first start; negative when some never did
    double after_last_start_ms = -1;  // the same, from the schedule's last start
    qint64 pss_kib = 0;               // the workers' and Caddy's, idle, all answering
    double shutdown_ms = 0;           // stop_all_instances
    int failures = 0;                 // boxes the instance control showed
};

// Starts count instances on the site's web root as the autostart does, waits until each answers 200,
// measures the idle memory and the shutdown. Throws std::runtime_error.
ScaleRow run_scale(const BenchSite& site, int count, Interruption& interruption);

// The scale table and its goal lines (the largest count is held to the goals).
QString scale_table(const QList<ScaleRow>& rows);
QString scale_goal_lines(const QList<ScaleRow>& rows);
