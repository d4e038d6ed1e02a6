#pragma once

#include <QString>

// How many PHP workers an instance may have: the default of four serves most sites; more serve sites with
// many slow requests, within what one machine's memory carries.
inline constexpr int MAX_PHP_WORKERS = 32;

// Empty when count lies in 1..MAX_PHP_WORKERS, else the German message that says so.
QString worker_count_problem(int count);
