#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// How a tool encodes what it writes.
enum class ToolOutputEncoding {
    // Our own runtimes (php, Caddy, MariaDB's programs, wg) and anything that sets UTF-8 itself.
    Utf8,
    // The system's console programs (sc, netsh, whoami, ping): on Windows the console's code page, the OEM
    // page; elsewhere the locale's encoding, which is UTF-8.
    ConsoleCodePage,
};

// One run of a command-line tool to its end: captured output, optional input, a time limit and no
// console window. The program is started directly, never through a shell.
struct ToolRun {
    QString program;
    QStringList arguments;
    QString working_dir;                 // empty: the manager's own
    QMap<QString, QString> environment;  // added to (or replacing in) the manager's environment
    QStringList removed_environment;     // taken out of the manager's environment, so nothing is inherited
    QByteArray standard_input;
    // A file the program reads as its standard input in place of standard_input, for input too large to
    // hold in memory.
    QString standard_input_file;
    int timeout_ms = 30000;
    ToolOutputEncoding output_encoding = ToolOutputEncoding::Utf8;
    // Unix: descriptors the child keeps open under the same numbers; every other one of the manager's is
    // closed when the program starts. Ignored on Windows.
    QList<int> inherited_descriptors;
    // Linux: the child is sent SIGTERM when the thread that started it ends, also when the manager is
    // killed, so no client outlives its caller. Ignored elsewhere.
    bool ends_with_caller = false;
};

struct ToolResult {
    bool started = false;    // false: the program could not be started at all
    bool timed_out = false;  // the time limit ended the run (the process was killed)
    int exit_code = -1;
    QString standard_output;  // decoded as the run's output_encoding says
    QString standard_error;
    QString error_text;  // the system's reason when not started
};

// Seam for everything that runs tools, so decisions over tool output are tested with a fake.
class ToolRunner {
  public:
    virtual ~ToolRunner() = default;
    virtual ToolResult run(const ToolRun& request) = 0;
};

// The real runner on QProcess.
class ProcessToolRunner : public ToolRunner {
  public:
    ToolResult run(const ToolRun& request) override;
};

// Tool output as text in the given encoding; undecodable bytes become U+FFFD.
QString decode_tool_output(const QByteArray& bytes, ToolOutputEncoding encoding);

// The complete German text for a run that could not be started or hit its time limit.
QString describe_run_failure(const ToolRun& request, const ToolResult& result);

// Convenience for the many callers that use the real runner once.
ToolResult run_tool(const ToolRun& request);
