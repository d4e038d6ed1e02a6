#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "database/mariadb_platform.h"
#include "php/php_runtime.h"

QString php_sendmail_path(const AppLayout& layout) {
    const QString script = QFileInfo(php_mail_catcher_script(layout)).absoluteFilePath();
    if (!QFileInfo(script).isFile()) {
        return {};
    }
    // PHP runs the value through /bin/sh; php-cgi puts a -d value that begins with a blank into double
    // quotes of its own, inside which the single quotes keep each path one word.
    const QStringList words = {QFileInfo(layout.PHP_EXE).absoluteFilePath(), script,
                               QFileInfo(php_mail_dir(layout)).absoluteFilePath()};
    const QString command = QStringLiteral(" '%1' -n '%2' '%3'").arg(words[0], words[1], words[2]);
    static const QRegularExpression unsafe(QStringLiteral(R"(['"$\\\n\r])"));
    for (const QString& word : words) {
        if (word.contains(unsafe)) {
            return {};
        }
    }
    return command;
}

QStringList php_database_socket_arguments(const AppLayout& layout) {
    const QString socket = mariadb_socket_path(layout);
    QStringList arguments;
    for (const char* setting :
         {"mysqli.default_socket", "pdo_mysql.default_socket", "mysql.default_socket"}) {
        arguments << QStringLiteral("-d") << QString::fromLatin1(setting) + u'=' + socket;
    }
    return arguments;
}
