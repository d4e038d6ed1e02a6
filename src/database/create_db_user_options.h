#pragma once

#include <QString>

// The options of the create-db-user subcommand, as given on the command line (not trimmed).
struct CreateDbUserOptions {
    QString database;
    QString user;
    QString password = QStringLiteral("AUTO");
    QString user_host = QStringLiteral("localhost");
    QString admin_password;
    bool create_database = false;
    QString output;
};
