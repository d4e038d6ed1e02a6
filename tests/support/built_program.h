#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "settings/app_layout.h"
#include "support/require_runtime.h"

// The manager as this build made it, beside the provisioned runtime template.
inline QString built_program() {
    return QFileInfo(QStringLiteral(APPSERVER_RUNTIME_TEMPLATE)).absolutePath() +
           QStringLiteral("/veltrane-appserver") + QLatin1String(EXE_SUFFIX);
}

// A copy of it in folder, since the manager takes its application directory from its own place. Empty
// when the program is not built or cannot be copied.
inline QString copy_built_program(const QString& folder) {
    const QString copy = folder + QStringLiteral("/veltrane-appserver") + QLatin1String(EXE_SUFFIX);
    if (!QFile::copy(built_program(), copy)) {
        return {};
    }
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeUser);
    return copy;
}

// Tests that start the program skip without it, or fail in CI, like those that need the runtime.
#define REQUIRE_BUILT_PROGRAM()                                                          \
    do {                                                                                 \
        if (!QFileInfo::exists(built_program())) {                                       \
            if (runtime_required()) {                                                    \
                FAIL() << "the program is not built: " << built_program().toStdString(); \
            }                                                                            \
            GTEST_SKIP() << "build the target veltrane-appserver first";                 \
        }                                                                                \
    } while (0)
