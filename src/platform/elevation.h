#pragma once

#include <QString>

// Starting a program with administrator rights through the Windows shell (verb "runas"), which shows the
// elevation prompt. Elsewhere there is no such start; the system implementation then reports a failure.
struct ElevatedStart {
    QString program;
    QString parameters;   // the whole command-line text after the program
    QString working_dir;  // empty: the program's folder
    bool wait_for_exit = false;
};

struct ElevatedOutcome {
    bool started = false;  // false: the prompt was refused or the start failed
    bool exit_code_known = false;
    unsigned long exit_code = 0;  // with wait_for_exit, when it could be read
};

class Elevation {
  public:
    virtual ~Elevation() = default;
    // false where the system has no elevated start at all.
    virtual bool available() const { return true; }
    // Blocks until the prompt is answered, and with wait_for_exit until the program has ended.
    virtual ElevatedOutcome run_elevated(const ElevatedStart& start) = 0;
};

// ShellExecuteExW on Windows; on other systems every start fails (elevation_win.cpp, elevation_posix.cpp).
class SystemElevation : public Elevation {
  public:
    bool available() const override;
    ElevatedOutcome run_elevated(const ElevatedStart& start) override;
};
