#pragma once

#include <QString>

#include "settings/app_layout.h"

// Stored path -> absolute path (relative ones are taken below BASE_DIR).
QString resolve_app_path(const AppLayout& layout, const QString& path_value);

// Any path -> the text to store: relative to BASE_DIR when inside it, else absolute.
QString make_relative_to_app(const AppLayout& layout, const QString& path_value);
