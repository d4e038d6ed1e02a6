#include <QDir>
#include <QTemporaryFile>

#include "platform/secret_file.h"
#include "platform/windows_owner_only.h"

std::optional<QString> SecretFile::hand_over(const QByteArray& content) {
    file_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/veltrane-XXXXXX.cnf"));
    // Windows gives a new file its folder's access rules; the content is for this user alone.
    if (!file_->open()) {
        return file_->errorString();
    }
    if (!restrict_open_file_to_owner(file_->handle())) {
        return QStringLiteral("Die Datei konnte nicht auf den Benutzer beschränkt werden.");
    }
    if (file_->write(content) != content.size() || !file_->flush()) {
        return file_->errorString();
    }
    file_->close();
    path_ = QDir::toNativeSeparators(file_->fileName());
    return std::nullopt;
}

SecretFile::~SecretFile() = default;
