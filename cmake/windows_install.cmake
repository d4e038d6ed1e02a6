# `cmake --install` of the Windows program lays out a folder that runs on its own: the program, the Qt
# and curl libraries it links, the plugins it loads (the windows platform, the style, the TLS backends,
# the icon format), Qt's German texts, the compiler's runtime and a qt.conf that points Qt at the folder
# itself instead of the prefix it was built against.

install(TARGETS veltrane-appserver RUNTIME DESTINATION .)
install(FILES $<TARGET_RUNTIME_DLLS:veltrane-appserver> DESTINATION .)

# Without the platform plugin no window opens; the others have fallbacks (plain style, no TLS through
# Qt, no .ico images), and a newer Qt names its Windows style differently.
if(NOT TARGET Qt6::QWindowsIntegrationPlugin)
    message(FATAL_ERROR "The Qt plugin QWindowsIntegrationPlugin is missing; the Windows program needs it.")
endif()
set(_plugins
    Qt6::QWindowsIntegrationPlugin platforms
    Qt6::QWindowsVistaStylePlugin styles
    Qt6::QModernWindowsStylePlugin styles
    Qt6::QSchannelBackendPlugin tls
    Qt6::QTlsBackendCertOnlyPlugin tls
    Qt6::QICOPlugin imageformats)
while(_plugins)
    list(POP_FRONT _plugins _plugin _folder)
    if(TARGET ${_plugin})
        install(FILES $<TARGET_FILE:${_plugin}> DESTINATION plugins/${_folder})
    endif()
endwhile()

# Qt's translations are a module of their own; the cross build takes them from the build machine.
set(APPSERVER_QT_TRANSLATIONS_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}"
    CACHE PATH "Folder with qtbase_de.qm for the Windows package")
if(EXISTS "${APPSERVER_QT_TRANSLATIONS_DIR}/qtbase_de.qm")
    install(FILES "${APPSERVER_QT_TRANSLATIONS_DIR}/qtbase_de.qm" DESTINATION translations)
else()
    message(WARNING "qtbase_de.qm not found in APPSERVER_QT_TRANSLATIONS_DIR "
                    "(${APPSERVER_QT_TRANSLATIONS_DIR}): Qt's own dialogs will speak English.")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/src/app/windows/qt.conf DESTINATION .)

if(MINGW)
    foreach(_runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The compiler prints the bare name when it does not know the file.
        if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
            message(FATAL_ERROR "The compiler runtime ${_runtime} was not found.")
        endif()
        install(FILES "${_path}" DESTINATION .)
    endforeach()
elseif(MSVC)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    include(InstallRequiredSystemLibraries)
endif()
