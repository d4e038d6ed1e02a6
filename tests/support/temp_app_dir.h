#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "settings/app_layout.h"

// A throw-away application directory. With the runtime it holds the portable runtime laid out by
// scripts/provision-runtime.sh (copied from a template that is provisioned once per build).
class TempAppDir {
public:
    enum class Runtime { None, Provisioned };
    explicit TempAppDir(Runtime runtime = Runtime::None);

    const QString& path() const { return path_; }
    const AppLayout& layout() const { return *layout_; }
    // Whether provisioning worked; integration tests assert it so a missing runtime fails loudly.
    bool ready() const { return ready_; }
    const QString& problem() const { return problem_; }

private:
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<AppLayout> layout_;
    bool ready_ = false;
    QString problem_;
};

// Ensures the runtime template exists (provisions it on first use) and returns its folder, or an empty
// text with the reason in problem.
QString runtime_template_dir(QString* problem);
