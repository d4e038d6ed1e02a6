#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// The diagnostics log of publishing, only ever appended to. It is written from the GUI thread and from
// the publishing threads; every append writes its line whole.
class ProxyLog {
  public:
    explicit ProxyLog(QString path);

    // Appends "[{timestamp}] {message}" and a line break. Never fails: a folder or file that cannot be
    // written loses the line, since the log only explains what happened and must not stop it.
    void append_proxy_log(const QString& message) const;

    const QString& path() const { return path_; }

  private:
    QString path_;
};

// How the log lines write a yes/no value: "True" or "False".
QString proxy_log_flag(bool flag);

// How the log lines write the answer's `removed` member: "True"/"False" for a boolean, "None" when it is
// missing or null, a number or a string as plain text, anything else as its JSON text.
QString proxy_log_removed(const nlohmann::ordered_json& answer);
