#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "settings/app_layout.h"

// A page the benchmark loads, with a text its answer must contain.
struct BenchPage {
    QString name;  // as the table shows it
    QString path;  // URL path
    QString marker;
};

// A throw-away application directory laid out by scripts/provision-runtime.sh, with the OPcache block in
// php.ini, phpMyAdmin's config.inc.php and a web root holding the benchmark pages and phpMyAdmin.
class BenchSite {
  public:
    // Throws std::runtime_error when the runtime cannot be laid out.
    BenchSite();

    const AppLayout& layout() const { return *layout_; }
    const QString& base_dir() const { return base_dir_; }
    // Relative to the application directory, as an instance stores it.
    QString webroot_setting() const { return QStringLiteral("instances/bench/www"); }
    QString webroot() const { return base_dir_ + QStringLiteral("/instances/bench/www"); }
    // Folder for the configuration files and logs of the servers compared against.
    QString rivals_dir() const { return base_dir_ + QStringLiteral("/rivals"); }
    QString status_script() const { return base_dir_ + QStringLiteral("/status.lua"); }

    // hello, own report page, phpMyAdmin login page.
    static QList<BenchPage> pages();
    // Answers "OPCACHE_ON" when the answering PHP process runs with OPcache.
    static QString opcache_probe_path() { return QStringLiteral("/opcache.php"); }

  private:
    QTemporaryDir dir_;
    QString base_dir_;
    std::unique_ptr<AppLayout> layout_;
};
