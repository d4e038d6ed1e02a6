#pragma once

#include <QString>

#include "platform/app_error.h"

// A failure of publishing: the German message for the user and the name of its category, which the
// diagnostics log writes before the message ("{kind}: {text}").
class PublishError : public AppError {
  public:
    PublishError(QString kind, const QString& message) : AppError(message), kind_(std::move(kind)) {}

    const QString& kind() const noexcept { return kind_; }

  private:
    QString kind_;
};
