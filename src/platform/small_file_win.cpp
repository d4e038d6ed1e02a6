/*
 * Opens the file by name after isFile(), which follows links and is false for a missing path.
 */
#include <QFileInfo>

#include "platform/app_error.h"
#include "platform/small_file_platform.h"

bool open_if_regular_file(QFile& file, const QString& path) {
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(file.errorString());
    }
    return true;
}
