#include "publish/proxy_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "platform/timestamps.h"

namespace {

// One lock for the whole process: every ProxyLog of one path may be used from several threads.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ProxyLog::ProxyLog(QString path) : path_(std::move(path)) {}

void ProxyLog::append_proxy_log(const QString& message) const {
    const QByteArray line = QStringLiteral("[%1] %2").arg(log_timestamp(), message).toUtf8() + LINE_END;
    const std::lock_guard<std::mutex> lock(log_mutex());
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
    }
}

QString proxy_log_flag(bool flag) {
    return flag ? QStringLiteral("True") : QStringLiteral("False");
}

QString proxy_log_removed(const nlohmann::ordered_json& answer) {
    const auto member = answer.find("removed");  // end() for anything that is no object
    if (member == answer.end() || member->is_null()) {
        return QStringLiteral("None");
    }
    if (member->is_boolean()) {
        return proxy_log_flag(member->get<bool>());
    }
    if (member->is_string()) {
        return QString::fromStdString(member->get<std::string>());
    }
    return QString::fromStdString(member->dump());
}
