#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QTemporaryFile;

// A short secret text that a child program reads as a file named on its command line. On Unix it never
// touches the disk: the text waits in a pipe whose read end the child inherits and opens as "/dev/fd/N",
// so a killed manager strands nothing. On Windows it is a temporary file readable by the current user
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
    // Puts the content where the child opens it and names that in path_; the system's reason when it
    // cannot. Each system has its own: secret_file_posix.cpp and secret_file_win.cpp, one of which is built.
    std::optional<QString> hand_over(const QByteArray& content);

    QString path_;
    int read_end_ = -1;
#ifdef Q_OS_WIN
    std::unique_ptr<QTemporaryFile> file_;
#endif
};
