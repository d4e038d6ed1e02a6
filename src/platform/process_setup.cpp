#include "platform/process_setup.h"

#include <QProcessEnvironment>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

void prepare_child_process(QProcess& process, const QMap<QString, QString>& environment, bool own_group) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
#ifdef Q_OS_WIN
    Q_UNUSED(own_group);
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    if (own_group) {
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
    }
#endif
}
