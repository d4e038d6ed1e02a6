/*
 * Completes the child's environment, then leaves the rest to the system's own set-up.
 */
#include "platform/process_setup.h"

#include <QProcessEnvironment>

#include "platform/process_setup_platform.h"

void prepare_child_process(QProcess& process, const QMap<QString, QString>& environment, bool own_group) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Insert replaces, so an entry given here wins over the inherited one.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
    prepare_child_start(process, own_group);
}
