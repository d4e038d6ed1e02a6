#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "settings/app_layout.h"
#include "settings/settings_records.h"

// The values of the instance editor as the user sees and types them.
struct InstanceForm {
    QString name;
    QString webroot;
    QString host;
    QString port;
    bool autostart = false;
    QString proxy_subdomain;
    QString proxy_proto;
    QString front_controller;
    QString php_settings;  // "key = value" lines
    // The scheduled job: its script relative to the web root and its interval in minutes; both empty
    // for none.
    QString job_script;
    QString job_interval;
    QString denied_paths;  // one path a line
    QString workers;
    // Carried through unchanged: only publishing sets or clears it.
    QString proxy_url;
};

// The editor's choices for the protocol, in list order.
inline const QStringList INSTANCE_PROTOCOLS = {QStringLiteral("http"), QStringLiteral("https")};

// The web root a new instance is offered, below the application folder.
QString default_instance_webroot();

// What the editor shows: the prefill for a new instance, or the record's values.
InstanceForm instance_form(const std::optional<Instance>& record);

// Either the record the editor saves, or the message of the first check that failed.
struct InstanceFormResult {
    std::optional<Instance> instance;
    QString error;
};

// Checks the form in the editor's order (name, web root, bind address, port, subdomain, protocol, front
// controller, PHP settings, scheduled job, denied paths, workers) and builds the record: trimmed values,
// "127.0.0.1" for an empty bind address, "index.php" for an empty front controller, the subdomain and
// protocol in lower case, the web root relative to BASE_DIR when it lies inside it, the PHP settings one
// trimmed "key = value" line each, the job's script with "/" between its folders, the denied paths one a line
// as read_denied_paths gives them.
InstanceFormResult read_instance_form(const AppLayout& layout, const InstanceForm& form);
