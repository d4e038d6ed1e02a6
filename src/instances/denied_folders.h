#pragma once

#include <QString>
#include <QStringList>

// Applications ship .htaccess files that deny their data, configuration and script folders to the web.
// The front server reads no .htaccess, so the manager translates the plain form: a folder whose .htaccess
// does nothing but deny every request is refused (403) as a whole. Anything else in such a file (rewrites,
// rules for single files, access for some addresses) is not translated, and the folder is served.

// Whether the text of an .htaccess denies every request and does nothing else: "Deny from all" (with or
// without "Order"), "Require all denied", both also inside <IfModule> blocks, beside comments,
// "Satisfy" and "Options -Indexes".
bool denies_everything(const QString& htaccess_text);

// The folders below web_root (as URL paths: "/", "/data", "/app/config") whose .htaccess denies everything.
// Symbolic links are not followed; at most MAX_SCANNED_FOLDERS folders are looked at, down to
// MAX_SCAN_DEPTH folders deep, so a huge tree cannot hold up a start.
inline constexpr int MAX_SCANNED_FOLDERS = 200000;
inline constexpr int MAX_SCAN_DEPTH = 24;
QStringList find_denied_folders(const QString& web_root);

// The Caddy path patterns that refuse a folder and everything in it. A character the Caddyfile or the
// path matcher would read as more than itself stands in as "*", which refuses a little more, never less.
QStringList denied_folder_patterns(const QString& url_path);
