#include "platform/secret_file.h"

// Complete here for Windows' file_, which a throwing constructor destroys.
#include <QTemporaryFile>

#include "platform/app_error.h"

SecretFile::SecretFile(const QByteArray& content) {
    if (const std::optional<QString> reason = hand_over(content)) {
        throw AppError(
            QStringLiteral("Die Zugangsdaten konnten nicht an das Hilfsprogramm übergeben werden: %1")
                .arg(*reason));
    }
}
