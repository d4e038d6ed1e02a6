#pragma once

#include <QString>
#include <stdexcept>

// The one error type of the manager: it carries the complete German message for the user.
class AppError : public std::runtime_error {
  public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const noexcept { return message_; }

  private:
    QString message_;
};

// The German message of an AppError, the text of any other error.
inline QString error_message(const std::exception& error) {
    const auto* app_error = dynamic_cast<const AppError*>(&error);
    return app_error ? app_error->message() : QString::fromLocal8Bit(error.what());
}

// Outcome of an operation that reports instead of throwing; message is empty on success.
struct OpResult {
    bool ok = true;
    QString message;

    static OpResult success() { return {true, {}}; }
    static OpResult failure(const QString& text) { return {false, text}; }
};
