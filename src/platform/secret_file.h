#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QTemporaryFile;

// A short secret text that a child program reads as a file named on its command line. On Unix it never
// touches the disk: the text waits in a pipe whose read end the child inherits and opens as "/dev/fd/N",
// so a killed manager strands nothing. Elsewhere it is a temporary file readable by the current user
// alone, removed when this object goes.
class SecretFile {
  public:
    // Throws AppError with the system's reason.
    explicit SecretFile(const QByteArray& content);
    ~SecretFile();
    SecretFile(const SecretFile&) = delete;
    SecretFile& operator=(const SecretFile&) = delete;

    // The name the child opens, in the platform's form.
    const QString& path() const { return path_; }
    // Unix: the descriptor the child must inherit (see ToolRun::inherited_descriptors); -1 elsewhere.
    int inherited_descriptor() const { return read_end_; }

  private:
    QString path_;
    int read_end_ = -1;
#ifndef Q_OS_UNIX
    std::unique_ptr<QTemporaryFile> file_;
#endif
};
