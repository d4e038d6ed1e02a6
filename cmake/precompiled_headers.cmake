# Precompiled headers: Qt's, the standard library's, JSON's, GoogleTest's and cpp-httplib's headers are
# a large part of what every file compiles, so a target parses them once instead of once per file.
# mingw-w64 is left out: its files gained a twentieth and its linker took minutes longer per program.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a file's missing includes.
set(APPSERVER_PCH_CORE
    <algorithm> <functional> <memory> <optional> <string> <vector>
    <QByteArray> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QProcess> <QRegularExpression> <QString>
    <QStringList> <QTimer> <nlohmann/json.hpp>)
set(APPSERVER_PCH_WIDGETS <QCheckBox> <QDialog> <QLabel> <QLineEdit> <QPushButton> <QTreeWidget> <QWidget>)
set(APPSERVER_PCH_TESTS <gtest/gtest.h> <QTemporaryDir> <QTest>)

# kind: core, widgets, test (core with the test libraries) or widget_test.
function(appserver_precompile_headers target kind)
    if(MINGW)
        return()
    endif()
    set(headers ${APPSERVER_PCH_CORE})
    if(kind MATCHES "widget")
        list(APPEND headers ${APPSERVER_PCH_WIDGETS})
    endif()
    if(kind MATCHES "test")
        list(APPEND headers ${APPSERVER_PCH_TESTS} <httplib.h>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
