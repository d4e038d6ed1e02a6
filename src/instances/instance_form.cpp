/*
 * Translates between a stored Instance and the texts the instance editor shows. instance_form
 * turns a record, or the defaults when there is none, into texts; read_instance_form goes the
 * other way. It trims the texts, fills in defaults for some empty ones, and then runs one check
 * after another, returning at the first problem with its message. The record is put together only
 * after the last check has passed, so a refused form yields no half-filled Instance.
 */
#include "instances/instance_form.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "instances/caddy_address_rules.h"
#include "instances/denied_paths.h"
#include "instances/scheduled_job_rules.h"
#include "instances/worker_count.h"
#include "php/php_ini_settings.h"
#include "settings/app_paths.h"

namespace {

constexpr int HIGHEST_PORT = 65535;

// Digits only (leading zeros allowed); nothing when the text is no port number.
std::optional<int> parse_port(const QString& text) {
    // The pattern refuses signs, spaces and the empty text before any conversion; toInt alone
    // would take "+80".
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    QString significant = text;
    // Stops at the last digit, so "00080" becomes "80" and "000" becomes "0", which the range
    // check below refuses. Without this step, leading zeros would count towards the five-digit
    // limit.
    while (significant.size() > 1 && significant.startsWith(u'0')) {
        significant.remove(0, 1);
    }
    // More than five significant digits would overflow the conversion long before it matters.
    if (significant.size() > 5) {
        return std::nullopt;
    }
    const int port = significant.toInt();
    if (port < 1 || port > HIGHEST_PORT) {
        return std::nullopt;
    }
    return port;
}

// One DNS label of 1 to 63 characters: a first one, up to 61 in the middle and a last one, with no
// hyphen at either end. Dots and capitals do not match, so the caller lowers the text first; it
// also lets an empty subdomain pass without asking here.
bool is_valid_subdomain(const QString& subdomain) {
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?")));
    return label.match(subdomain).hasMatch();
}

InstanceFormResult failure(const QString& message) {
    return {std::nullopt, message};
}

// Empty when the form names no job or a valid one; fills script and minutes then.
QString read_job(const QString& webroot, const InstanceForm& form, QString& script, int& minutes) {
    script = stored_job_script(form.job_script.trimmed());
    const QString interval = form.job_interval.trimmed();
    // Only both fields empty mean "no job". An interval without a script is refused below instead
    // of being dropped silently.
    if (script.isEmpty() && interval.isEmpty()) {
        minutes = 0;
        return {};
    }
    if (script.isEmpty()) {
        return QStringLiteral("Bitte das Skript der Aufgabe angeben oder das Intervall leeren.");
    }
    if (const QString problem = job_script_problem(webroot, script); !problem.isEmpty()) {
        return problem;
    }
    const std::optional<int> parsed = parse_job_interval(interval);
    if (!parsed) {
        return job_interval_message();
    }
    minutes = *parsed;
    return {};
}

}  // namespace

// A relative path, which read_instance_form resolves against the application folder. It is only a
// suggestion: saving still fails until that folder exists.
QString default_instance_webroot() {
    return QDir::toNativeSeparators(QStringLiteral("instances/anwendung/www"));
}

InstanceForm instance_form(const std::optional<Instance>& record) {
    InstanceForm form;
    if (!record) {
        form.webroot = default_instance_webroot();
        form.host = QStringLiteral("127.0.0.1");
        form.port = QStringLiteral("8080");
        form.proxy_proto = QStringLiteral("http");
        // Taken from a default-constructed Instance, as read_instance_form does for an empty
        // field, so the prefill and the fallback cannot drift apart.
        form.front_controller = Instance{}.front_controller;
        form.workers = QString::number(Instance{}.workers);
        return form;
    }
    form.name = record->name;
    form.webroot = record->webroot;
    form.host = record->host;
    form.port = QString::number(record->port);
    form.autostart = record->autostart;
    form.proxy_subdomain = record->proxy_subdomain;
    form.proxy_proto = record->proxy_proto;
    form.front_controller = record->front_controller;
    form.php_settings = record->php_settings;
    form.job_script = record->job_script;
    // A record without a job stores 0 minutes. Shown as "0" beside an empty script, it would make
    // read_job ask for the script at the next save, so the field stays empty.
    form.job_interval = has_scheduled_job(*record) ? QString::number(record->job_interval) : QString();
    form.denied_paths = record->denied_paths;
    form.workers = QString::number(record->workers);
    form.proxy_url = record->proxy_url;
    return form;
}

InstanceFormResult read_instance_form(const AppLayout& layout, const InstanceForm& form) {
    const QString name = form.name.trimmed();
    const QString webroot = form.webroot.trimmed();
    QString host = form.host.trimmed();
    if (host.isEmpty()) {
        host = QStringLiteral("127.0.0.1");
    }
    const QString port_text = form.port.trimmed();
    // Lowered before the check, because is_valid_subdomain accepts small letters only: "Shop" is
    // stored as "shop".
    const QString subdomain = form.proxy_subdomain.trimmed().toLower();
    QString proto = form.proxy_proto.trimmed().toLower();
    if (proto.isEmpty()) {
        proto = QStringLiteral("http");
    }
    QString front_controller = form.front_controller.trimmed();
    if (front_controller.isEmpty()) {
        front_controller = Instance{}.front_controller;
    }

    if (name.isEmpty()) {
        return failure(QStringLiteral("Bitte einen Namen eingeben."));
    }
    if (const QString problem = instance_name_problem(name); !problem.isEmpty()) {
        return failure(problem);
    }
    const QString resolved = resolve_app_path(layout, webroot);
    // The empty text is tested by itself, since it could resolve to a folder that exists.
    // Resolving comes first because the message shows the full path that was tried.
    if (webroot.isEmpty() || !QFileInfo(resolved).isDir()) {
        return failure(QStringLiteral("Webroot nicht gefunden:\n%1\n\nDer Pfad wird relativ zum Ordner des "
                                      "Anwendungsservers aufgelöst.")
                           .arg(QDir::toNativeSeparators(resolved)));
    }
    // Both values end up in the Caddyfile, where they must not add or change directives.
    if (const QString problem = webroot_problem(resolved); !problem.isEmpty()) {
        return failure(problem);
    }
    if (const QString problem = bind_address_problem(host); !problem.isEmpty()) {
        return failure(problem);
    }
    const std::optional<int> port = parse_port(port_text);
    if (!port) {
        return failure(QStringLiteral("Der Port muss zwischen 1 und 65535 liegen."));
    }
    // An empty subdomain is valid and means that the instance asks for none.
    if (!subdomain.isEmpty() && !is_valid_subdomain(subdomain)) {
        return failure(
            QStringLiteral("Ungültige Subdomain. Erlaubt sind Kleinbuchstaben, Zahlen und Bindestriche."));
    }
    if (!INSTANCE_PROTOCOLS.contains(proto)) {
        return failure(QStringLiteral("Protokoll muss http oder https sein."));
    }
    if (const QString problem = front_controller_problem(front_controller); !problem.isEmpty()) {
        return failure(problem);
    }
    // The reading carries either a problem or the parsed settings; the record gets the text
    // rebuilt from those settings, not the text typed.
    const PhpSettingsReading php_settings = read_php_settings(form.php_settings);
    if (!php_settings.problem.isEmpty()) {
        return failure(php_settings.problem);
    }
    QString job_script;
    int job_interval = 0;
    if (const QString problem = read_job(resolved, form, job_script, job_interval); !problem.isEmpty()) {
        return failure(problem);
    }
    const DeniedPathsReading denied_paths = read_denied_paths(form.denied_paths);
    if (!denied_paths.problem.isEmpty()) {
        return failure(denied_paths.problem);
    }
    // Empty means the default; anything else must be a count in range.
    bool workers_number = true;
    // Blank text leaves workers_number true and takes the record's default. Text such as "abc"
    // clears it and is judged as a count of 0, so a single check below covers both bad numbers and
    // bad text.
    const int workers =
        form.workers.trimmed().isEmpty() ? Instance{}.workers : form.workers.trimmed().toInt(&workers_number);
    if (const QString problem = worker_count_problem(workers_number ? workers : 0); !problem.isEmpty()) {
        return failure(problem);
    }

    // Starts from the defaults, not from the record being edited: a field of Instance that is not
    // assigned here loses its stored value on every edit.
    Instance inst;
    inst.name = name;
    // Made from the resolved folder that was checked above, so the stored path names that same
    // folder.
    inst.webroot = make_relative_to_app(layout, resolved);
    inst.host = host;
    inst.port = *port;
    inst.autostart = form.autostart;
    inst.proxy_subdomain = subdomain;
    inst.proxy_proto = proto;
    inst.proxy_url = form.proxy_url;
    inst.front_controller = front_controller;
    inst.php_settings = php_settings_text(php_settings.settings);
    inst.job_script = job_script;
    inst.job_interval = job_interval;
    inst.denied_paths = denied_paths_text(denied_paths.paths);
    inst.workers = workers;
    // Exactly one side is filled: a record with an empty error here, no record with a message in
    // failure.
    return {inst, {}};
}
