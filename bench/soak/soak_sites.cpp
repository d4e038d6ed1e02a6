/*
 * Prepares the folder the soak's manager starts from. lay_out_sites draws the ports, writes one
 * index.php per page, saves the configuration and drops the database import file; the SoakSites it
 * returns then derives the load targets and the import text from the same records. The position in
 * the page list ties them together: it picks a page's port, and the indexes in SoakSites refer to
 * it.
 */
#include "soak_sites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "loopback_ports.h"
#include "settings/app_layout.h"
#include "settings/config_store.h"

namespace {

const QString DATABASE = QStringLiteral("soak");
const QString DATABASE_USER = QStringLiteral("soak");
const QString DATABASE_PASSWORD = QStringLiteral("soak-Passwort-7");

struct Page {
    QString name;
    QString folder;
    QString php;
};

// Creates missing parent folders first, as QFile does not, and throws when fewer bytes are
// accepted than given as well as when the file cannot be opened.
void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The order matters: the database page has to stay at index 1 and the imported one at index 3, the
// defaults of database_user and imported in SoakSites.
QList<Page> pages(int database_port) {
    return {
        {QStringLiteral("Hallo"), QStringLiteral("hallo"),
         QStringLiteral("<?php echo 'soak-ok ', getmypid();\n")},
        {QStringLiteral("Datenbank"), QStringLiteral("datenbank"),
         QStringLiteral("<?php\n"
                        "mysqli_report(MYSQLI_REPORT_OFF);\n"
                        "$db = @mysqli_connect('127.0.0.1', '%1', '%2', '%3', %4);\n"
                        "if (!$db) { http_response_code(503); echo 'no database'; exit; }\n"
                        "$row = mysqli_fetch_row(mysqli_query($db, 'SELECT 6 * 7'));\n"
                        "echo $row && $row[0] == 42 ? 'soak-ok' : 'wrong answer';\n")
             .arg(DATABASE_USER, DATABASE_PASSWORD, DATABASE)
             .arg(database_port)},
        {QStringLiteral("Rechnen"), QStringLiteral("rechnen"),
         QStringLiteral("<?php $sum = 0; for ($i = 0; $i < 20000; $i++) { $sum += $i % 7; }\n"
                        "echo 'soak-ok ', $sum, ' ', str_repeat('x', 2000);\n")},
        {QStringLiteral("Importiert"), QStringLiteral("importiert"),
         QStringLiteral("<?php echo 'soak-ok imported';\n")},
    };
}

}  // namespace

QString SoakSites::import_file_text() const {
    const Instance& inst = instances[imported];
    return QStringLiteral(
               "instance_name=%1\nwebroot=%2\ninstance_host=%3\ninstance_port=%4\nautostart=1\n"
               "start_now=1\n")
        .arg(inst.name, inst.webroot, inst.host)
        .arg(inst.port);
}

QList<LoadTarget> SoakSites::load_targets() const {
    QList<LoadTarget> targets;
    for (const Instance& inst : instances) {
        // Each of the four pages prints soak-ok when it worked; the database page answers "no
        // database" with a 503, or "wrong answer", when it did not.
        targets.append({inst.name, QStringLiteral("http://127.0.0.1:%1/").arg(inst.port), "soak-ok"});
    }
    targets.append({QStringLiteral("phpMyAdmin"),
                    QStringLiteral("http://127.0.0.1:%1/").arg(db.phpmyadmin_port), "phpMyAdmin"});
    return targets;
}

SoakSites lay_out_sites(const AppLayout& layout) {
    SoakSites sites;
    // Ports 0 to 3 go to the four pages, 4 to MariaDB and 5 to phpMyAdmin. A fifth page needs a
    // seventh port, or it would share MariaDB's.
    const QList<int> ports = free_loopback_ports(6);
    sites.db.database_port = ports[4];
    sites.db.phpmyadmin_port = ports[5];
    // The database port is written into the PHP text, so it has to be drawn before.
    const QList<Page> all = pages(sites.db.database_port);
    for (qsizetype n = 0; n < all.size(); ++n) {
        const QString webroot = QStringLiteral("instances/%1/www").arg(all[n].folder);
        write_file(layout.BASE_DIR + QLatin1Char('/') + webroot + QStringLiteral("/index.php"),
                   all[n].php.toUtf8());
        Instance inst;
        inst.name = all[n].name;
        inst.webroot = webroot;
        inst.port = ports[static_cast<int>(n)];
        inst.autostart = true;
        sites.instances.append(inst);
    }
    save_config(layout, sites.instances, sites.db);
    // The % after user_host= reaches the file as it is, because no place number follows it for arg
    // to replace.
    write_file(layout.IMPORT_DIR + QStringLiteral("/datenbank.txt"),
               QStringLiteral("database=%1\nuser=%2\npassword=%3\nuser_host=%\n")
                   .arg(DATABASE, DATABASE_USER, DATABASE_PASSWORD)
                   .toUtf8());
    return sites;
}
