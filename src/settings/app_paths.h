#pragma once

#include <QString>
#include <optional>

#include "settings/app_layout.h"

// Stored path -> absolute path. An absolute input comes back unchanged; any other is taken below BASE_DIR
// with ".", ".." and symbolic links resolved (the path need not exist), in Qt's '/' form. Empty gives
// BASE_DIR.
QString resolve_app_path(const AppLayout& layout, const QString& path_value);

// Any path -> the text to store: made absolute (from the working directory) and resolved; relative to
// BASE_DIR with the platform's separators when inside it ("." for BASE_DIR itself), else the resolved
// absolute path. Windows compares without regard to case. Never fails.
QString make_relative_to_app(const AppLayout& layout, const QString& path_value);

// An absolute path walked one step at a time: every step that exists is replaced by its canonical form
// (symbolic links followed), so ".." after a link leads to the parent of the link's target; below the
// first missing step the path is taken as written. '/' form.
QString resolve_physically(const QString& absolute_path);

// How the platform compares paths: without regard to case on Windows.
Qt::CaseSensitivity path_case();

// The inside test of make_relative_to_app on resolved '/' paths: the part of path below base, "." for
// base itself, nothing when path lies elsewhere. The part keeps the case of path.
std::optional<QString> path_below(const QString& base, const QString& path, Qt::CaseSensitivity cs);
