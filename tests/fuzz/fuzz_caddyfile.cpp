// The Caddyfile generator over instance records as server.ini or the editor may hand them over. For
// every record it either refuses with a message, or the file it writes has the global block and then
// exactly one site block per active instance, each line one of the directives the manager writes, with
// the fields only where they belong: no field can add a directive, a block or a site.

#include <fuzzer/FuzzedDataProvider.h>

#include <QFileInfo>
#include <map>

#include "caddyfile_model.h"
#include "fuzz_support.h"
#include "instances/caddy_address_rules.h"
#include "instances/denied_folders.h"
#include "instances/denied_paths.h"
#include "instances/instance_form.h"
#include "instances/local_caddy_server.h"
#include "instances/safe_name.h"
#include "platform/app_error.h"
#include "settings/app_paths.h"

namespace {

// The length is passed along, so a zero byte does not cut the text short. Bytes that are not valid
// UTF-8 become replacement characters.
QString consume_text(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(80);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// How a record comes in: straight from server.ini (which checks nothing), or through the editor's
// checks, which must refuse with a message or give a record the generator takes.
Instance consume_instance(FuzzedDataProvider& input, bool through_editor, bool& refused) {
    Instance inst;
    inst.name = consume_text(input);
    inst.webroot = consume_text(input);
    inst.host = consume_text(input);
    // Half of the records get a port in the valid range, so that they can get past a port check;
    // the rest take any int, zero and negative ones included.
    inst.port = input.ConsumeBool() ? input.ConsumeIntegralInRange(1, 65535) : input.ConsumeIntegral<int>();
    inst.front_controller = consume_text(input);
    inst.denied_paths = consume_text(input);
    refused = false;
    if (!through_editor) {
        return inst;
    }
    InstanceForm form;
    form.name = inst.name;
    // Random text seldom names a usable folder, so half of the forms use the layout's own base
    // folder and leave the outcome to the other fields.
    form.webroot = input.ConsumeBool() ? fuzz_layout().BASE_DIR : inst.webroot;
    form.host = inst.host;
    form.port = QString::number(inst.port);
    form.front_controller = inst.front_controller;
    form.denied_paths = inst.denied_paths;
    const InstanceFormResult result = read_instance_form(fuzz_layout(), form);
    if (!result.instance) {
        if (result.error.isEmpty()) {
            property_violated("a record the editor refuses is refused with a message", visible(inst.host));
        }
        // The raw record is still returned and takes its place in the list, but the caller must
        // not make it active.
        refused = true;
        return inst;
    }
    return *result.instance;
}

QString expected_address(const Instance& inst) {
    if (listens_on_all_interfaces(inst.host)) {
        return QStringLiteral(":%1").arg(inst.port);
    }
    const QString host = inst.host.contains(u':') ? u'[' + inst.host + u']' : inst.host;
    return QStringLiteral("http://%1:%2").arg(host).arg(inst.port);
}

// The canonical path resolves symbolic links but is empty for a folder that does not exist, in
// which case the absolute path stands in. Forward slashes keep a trailing backslash from escaping
// the closing quote of the root token.
QString expected_root(const Instance& inst) {
    const QFileInfo info(resolve_app_path(fuzz_layout(), inst.webroot));
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        path = info.absoluteFilePath();
    }
    return path.replace(u'\\', u'/');
}

// Walks the lines of a reading in order, each expect_line using up one, so the calls must follow
// the order of the file. It keeps references only: the reading and the text must outlive it.
class SiteChecker {
  public:
    SiteChecker(const CaddyReading& reading, const QString& text) : reading_(reading), text_(text) {}

    // An empty quoted list leaves the quoting unchecked, which is enough for fixed directives.
    // Lines that carry a field pass the flags, so that a value written with the wrong quoting is
    // caught as well.
    void expect_line(const QStringList& tokens, const QList<bool>& quoted = {}) {
        if (next_ >= reading_.lines.size()) {
            violated(QStringLiteral("missing line: ") + tokens.join(u' '));
        }
        const CaddyLine& line = reading_.lines[next_++];
        if (line.tokens != tokens || (!quoted.isEmpty() && line.quoted != quoted)) {
            violated(QStringLiteral("expected: %1\nfound: %2")
                         .arg(visible(tokens.join(u'|')), visible(line.tokens.join(u'|'))));
        }
    }

    void expect_end() {
        if (next_ != reading_.lines.size()) {
            violated(QStringLiteral("lines beyond the last site block: ") +
                     visible(reading_.lines[next_].tokens.join(u'|')));
        }
    }

    // The callers index into the lines right after their checks and rely on this not coming back,
    // so property_violated must end the process.
    [[noreturn]] void violated(const QString& what) const {
        property_violated("one site block per instance and no directive from a field",
                          what + QStringLiteral("\n--- Caddyfile ---\n") + visible(text_));
    }

  private:
    const CaddyReading& reading_;
    const QString& text_;
    qsizetype next_ = 0;
};

// The keys of active are indexes into instances. The map iterates in ascending order, so the site
// blocks are expected in the order of the instance list, with inactive instances left out.
void check_config(const QString& text, const QList<Instance>& instances,
                  const std::map<int, QStringList>& active) {
    const CaddyReading reading = read_caddyfile(text);
    SiteChecker site(reading, text);
    // After an error the reading holds only the lines before it, so comparing them would report a
    // misleading missing line.
    if (!reading.error.isEmpty()) {
        site.violated(reading.error);
    }
    site.expect_line({QStringLiteral("{")});
    site.expect_line({QStringLiteral("auto_https"), QStringLiteral("off")});
    site.expect_line({QStringLiteral("admin"), QStringLiteral("127.0.0.1:2019")});
    site.expect_line({QStringLiteral("log"), QStringLiteral("{")});
    site.expect_line({QStringLiteral("exclude"), QStringLiteral("http.handlers.reverse_proxy")});
    site.expect_line({QStringLiteral("}")});
    site.expect_line({QStringLiteral("}")});
    for (const auto& [index, upstreams] : active) {
        const Instance& inst = instances[index];
        site.expect_line({expected_address(inst), QStringLiteral("{")}, {false, false});
        // The bind line belongs to a specific host only; with all interfaces the address is just
        // the port and no bind line may appear.
        if (!listens_on_all_interfaces(inst.host)) {
            site.expect_line({QStringLiteral("bind"), inst.host}, {false, false});
        }
        // The path has to be quoted, since a blank in a folder name would otherwise split it into
        // two tokens.
        site.expect_line({QStringLiteral("root"), QStringLiteral("*"), expected_root(inst)},
                         {false, false, true});
        site.expect_line({QStringLiteral("encode"), QStringLiteral("{")});
        site.expect_line({QStringLiteral("zstd")});
        site.expect_line({QStringLiteral("gzip"), QStringLiteral("1")});
        site.expect_line({QStringLiteral("}")});
        site.expect_line({QStringLiteral("log"), QStringLiteral("{")});
        site.expect_line({QStringLiteral("output"), QStringLiteral("file"),
                          instance_access_log_path(fuzz_layout(), inst.name), QStringLiteral("{")},
                         {false, false, true, false});
        site.expect_line({QStringLiteral("roll_size"), QLatin1String(CADDY_ACCESS_LOG_ROLL_SIZE)});
        site.expect_line({QStringLiteral("roll_keep"), QString::number(CADDY_ACCESS_LOG_ROLL_KEEP)});
        site.expect_line({QStringLiteral("}")});
        site.expect_line({QStringLiteral("}")});
        site.expect_line({QStringLiteral("@hidden"), QStringLiteral("{")});
        site.expect_line({QStringLiteral("path"), QStringLiteral("*/.*")});
        site.expect_line({QStringLiteral("not"), QStringLiteral("path"), QStringLiteral("/.well-known/*")});
        site.expect_line({QStringLiteral("}")});
        // Each denied path as its two quoted patterns, in the order the record holds them.
        QStringList denied{QStringLiteral("@denied"), QStringLiteral("path")};
        for (const QString& path : read_denied_paths(inst.denied_paths).paths) {
            denied += denied_folder_patterns(path);
        }
        // The list starts with two tokens, the matcher name and "path", so more than two means
        // there is at least one pattern. One denied path gives four tokens with the flags false,
        // false, true, true. Without patterns neither the matcher nor its respond line further
        // down is expected.
        if (denied.size() > 2) {
            QList<bool> quoted(denied.size(), true);
            quoted[0] = quoted[1] = false;
            site.expect_line(denied, quoted);
        }
        site.expect_line({QStringLiteral("respond"), QStringLiteral("@hidden"), QStringLiteral("403")});
        if (denied.size() > 2) {
            site.expect_line({QStringLiteral("respond"), QStringLiteral("@denied"), QStringLiteral("403")});
        }
        QStringList fastcgi{QStringLiteral("php_fastcgi")};
        fastcgi.append(upstreams);
        fastcgi.append(QStringLiteral("{"));
        site.expect_line(fastcgi);
        site.expect_line({QStringLiteral("lb_policy"), QStringLiteral("least_conn")});
        site.expect_line({QStringLiteral("lb_try_duration"), QLatin1String(CADDY_LB_TRY_DURATION)});
        site.expect_line({QStringLiteral("lb_try_interval"), QLatin1String(CADDY_LB_TRY_INTERVAL)});
        // An empty front controller and index.php both stand for the default, so neither gets an
        // index line.
        if (!inst.front_controller.isEmpty() && inst.front_controller != QStringLiteral("index.php")) {
            site.expect_line({QStringLiteral("index"), inst.front_controller});
        }
        // The leading minus makes Caddy remove the header from the request to the workers. The
        // three lines are expected in exactly this order.
        for (const char* header : {"-X-Forwarded-For", "-X-Forwarded-Proto", "-X-Forwarded-Host"}) {
            site.expect_line({QStringLiteral("header_up"), QLatin1String(header)});
        }
        site.expect_line({QStringLiteral("}")});
        site.expect_line({QStringLiteral("file_server")});
        site.expect_line({QStringLiteral("}")});
    }
    site.expect_end();
}

// The name never reaches the Caddyfile but names the workers' log: it must stay a file in LOG_DIR.
void check_log_path(const Instance& inst) {
    // If a name such as a/b kept its slash, the file would land in a subfolder and the folder
    // comparison would fail. The suffix check catches a name that changes the end of the file
    // name.
    const QFileInfo log(instance_log_path(fuzz_layout(), inst.name));
    if (log.absolutePath() != fuzz_layout().LOG_DIR ||
        !log.fileName().endsWith(QStringLiteral("-fcgi.log"))) {
        property_violated("an instance log stays a file in the log folder", visible(log.filePath()));
    }
}

}  // namespace

// Builds one to three records from the input, picks the active ones, runs the generator and judges
// the outcome. A refusal is a valid result only for raw records and only with a message; text is
// valid only if no active record has a field the checks object to and it matches the expected file
// line by line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool through_editor = input.ConsumeBool();
    const int count = input.ConsumeIntegralInRange(1, 3);
    QList<Instance> instances;
    std::map<int, QStringList> active;
    bool any_refused_active = false;
    for (int index = 0; index < count; ++index) {
        bool refused = false;
        instances.append(consume_instance(input, through_editor, refused));
        check_log_path(instances.last());
        // Skipped records stay in the list, so the keys of active still point at the right
        // instances. Their log path has been checked by then, because that rule holds for inactive
        // and refused records too.
        if (refused || !input.ConsumeBool()) {
            continue;
        }
        QStringList upstreams;
        const int workers = input.ConsumeIntegralInRange(1, 4);
        for (int n = 0; n < workers; ++n) {
            upstreams.append(QStringLiteral("127.0.0.1:%1").arg(input.ConsumeIntegralInRange(19000, 19999)));
        }
        active[index] = upstreams;
        // Works out beforehand, from the individual field checks, whether the generator has to
        // refuse. One bad field in one active record is enough, and later good records do not
        // reset the flag.
        any_refused_active = any_refused_active || !bind_address_problem(instances.last().host).isEmpty() ||
                             !webroot_problem(instances.last().webroot).isEmpty() ||
                             !front_controller_problem(instances.last().front_controller).isEmpty() ||
                             !read_denied_paths(instances.last().denied_paths).problem.isEmpty();
    }
    QString text;
    try {
        text = caddy_config_text(fuzz_layout(), instances, active);
    } catch (const AppError& error) {
        if (error.message().isEmpty()) {
            property_violated("a refused field is refused with a message", QString());
        }
        // Records the editor refused never become active, so a refusal here means that the editor
        // and the generator disagree about the same field.
        if (through_editor) {
            property_violated("a record the editor accepted is taken by the generator", error.message());
        }
        return 0;
    }
    // The generator has returned text although a check objects to an active field, so this counts
    // as a violation even if the text itself would read well.
    if (any_refused_active) {
        property_violated("a field the checks refuse never reaches the Caddyfile", visible(text));
    }
    check_config(text, instances, active);
    return 0;
}
