#pragma once

#include <QString>

// The Unix account that runs the manager. On Windows every field stays empty and uid is -1.
struct SystemAccount {
    long long uid = -1;
    long long gid = -1;
    QString name;

    bool is_root() const { return uid == 0; }
};

// The effective user and group of this process, with the user's name from the account database (the
// number as text when it has no entry). Each system has its own definition: system_account_posix.cpp and
// system_account_win.cpp, one of which is built.
SystemAccount current_system_account();
