#include "platform/tool_runner_platform.h"
#include "platform/windows_console_text.h"

void prepare_inheritance(QProcess& process, const ToolRun& request) {
    // A child here inherits no descriptor by number, and no thread can take it along when it ends.
    Q_UNUSED(process);
    Q_UNUSED(request);
}

QString decode_console_output(const QByteArray& bytes) {
    // Qt has no decoder for the OEM page (QStringConverter::System is the ANSI page).
    return QString::fromStdWString(
        wide_from_console_output(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
}
