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

// Outcome of an operation that reports instead of throwing; message is empty on success.
struct OpResult {
    bool ok = true;
    QString message;

    static OpResult success() { return {true, {}}; }
    static OpResult failure(const QString& text) { return {false, text}; }
};
