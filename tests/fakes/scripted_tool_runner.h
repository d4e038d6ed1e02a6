/*
 * Takes the place of real tool runs in tests: run() keeps the request and passes it to the
 * handler, which can build its result with exited().
 */
#pragma once

#include <QList>
#include <functional>

#include "platform/tool_runner.h"

// A tool runner that records every request and answers from a handler (default: exit code 0, no output).
class ScriptedToolRunner : public ToolRunner {
  public:
    using Handler = std::function<ToolResult(const ToolRun&)>;

    ScriptedToolRunner() = default;
    explicit ScriptedToolRunner(Handler handler) : handler_(std::move(handler)) {}

    ToolResult run(const ToolRun& request) override {
        // Kept before the handler runs, so a handler already finds the current request in the
        // list.
        requests.append(request);
        if (handler_) {
            return handler_(request);
        }
        return exited(0);
    }

    // Marks the tool as started, so a code other than 0 means a tool that ran and failed, not one
    // that could not be launched.
    static ToolResult exited(int code, const QString& out = {}, const QString& err = {}) {
        ToolResult result;
        result.started = true;
        result.exit_code = code;
        result.standard_output = out;
        result.standard_error = err;
        return result;
    }

    QList<ToolRun> requests;

  private:
    Handler handler_;
};
