# The Windows zip, made by CPack's ZIP generator (the mingw preset), and
# the tree the installer is made of (scripts/windows, windows.nsi): in one
# folder, the programs, the Qt, MinGW, libmosquitto and OpenSSL DLLs they
# need, Qt's plugins, the plant page, the README and the licences.

install(TARGETS pilvo signsim RUNTIME_DEPENDENCY_SET pilvo_dlls RUNTIME DESTINATION . COMPONENT Runtime)

# A cross build reads the imports with MinGW's objdump.
if(CMAKE_CROSSCOMPILING)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})
endif()
# Windows' own DLLs stay out. Names are matched in lower case; one that is
# neither here nor in the DLL folders fails the install.
set(system_dlls
    advapi32 authz bcrypt comctl32 comdlg32 crypt32 d2d1 d3d9 d3d11 d3d12 dcomp dnsapi dwmapi dwrite
    dxgi gdi32 imm32 iphlpapi kernel32 mpr msvcrt ncrypt netapi32 ntdll ole32 oleaut32 opengl32 rpcrt4
    secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winhttp winmm winspool
    ws2_32 wtsapi32)
list(JOIN system_dlls "|" system_dlls)
install(RUNTIME_DEPENDENCY_SET pilvo_dlls
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^(${system_dlls})\\.(dll|drv)$"
        POST_EXCLUDE_REGEXES ".*[/\\\\][Ss]ystem32[/\\\\].*"
        DIRECTORIES ${PILVO_RUNTIME_DLL_SEARCH_DIRS}
        RUNTIME DESTINATION . COMPONENT Runtime)
# A DLL found by its name in lower case (cmake/windows-runtime.cmake) comes
# with a link of that name, which goes. An install with --strip (CPack's)
# strips the targets; the DLLs lose their debugging sections too.
set(settle_dlls [[
    file(GLOB dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
    foreach(dll ${dlls})
        if(IS_SYMLINK "${dll}")
            file(REMOVE "${dll}")
        elseif(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND "@CMAKE_STRIP@" --strip-debug "${dll}" COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
]])
string(CONFIGURE "${settle_dlls}" settle_dlls @ONLY)
install(CODE "${settle_dlls}" COMPONENT Runtime)

# The plugins that windeployqt gathers for Core, Gui, Widgets and Network:
# the one platform plugin, the image formats, the styles and the TLS
# backends. What they import is what the programs import.
foreach(plugin platforms/qwindows.dll imageformats/qico.dll styles/qwindowsvistastyle.dll
               tls/qschannelbackend.dll tls/qcertonlybackend.dll)
    get_filename_component(dir ${plugin} DIRECTORY)
    install(FILES ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/${plugin} DESTINATION ${dir} COMPONENT Runtime)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT Runtime)
install(FILES ${PILVO_MANUAL_FILES} DESTINATION docs COMPONENT Runtime)
# The plant page, to open from the folder or to put on a web server.
install(FILES ${CMAKE_SOURCE_DIR}/plant/plant.html ${CMAKE_SOURCE_DIR}/plant/plant.js DESTINATION plant
        COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/plant/vendor/mqtt.min.js ${CMAKE_SOURCE_DIR}/plant/vendor/MQTT.js-LICENSE.md
              ${CMAKE_SOURCE_DIR}/plant/vendor/README.md
        DESTINATION plant/vendor COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT Runtime)
# Qt's licences come with its source, which scripts/windows keeps beside
# the Qt it builds; MinGW's with Debian's packages.
# -DPILVO_QT_LICENSES=FOLDER names another.
if(NOT PILVO_QT_LICENSES)
    set(PILVO_QT_LICENSES ${QT6_INSTALL_PREFIX}/../src/qtbase/LICENSES)
endif()
install(FILES ${PILVO_QT_LICENSES}/LGPL-3.0-only.txt DESTINATION licenses RENAME Qt-LGPL-3.0.txt COMPONENT Runtime)
install(FILES ${PILVO_QT_LICENSES}/GPL-3.0-only.txt DESTINATION licenses RENAME GPL-3.0.txt COMPONENT Runtime)
# libmosquitto's (EPL 2.0 or EDL 1.0) and OpenSSL's (Apache 2.0), kept by
# scripts/windows beside the libmosquitto it builds.
if(PILVO_MOSQUITTO_PREFIX)
    install(FILES ${PILVO_MOSQUITTO_PREFIX}/epl-v20 DESTINATION licenses RENAME mosquitto-EPL-2.0.txt COMPONENT Runtime)
    install(FILES ${PILVO_MOSQUITTO_PREFIX}/edl-v10 DESTINATION licenses RENAME mosquitto-EDL-1.0.txt COMPONENT Runtime)
    install(FILES ${PILVO_MOSQUITTO_PREFIX}/OPENSSL-LICENSE.txt DESTINATION licenses RENAME OpenSSL-Apache-2.0.txt
            COMPONENT Runtime)
endif()
if(MINGW AND CMAKE_HOST_UNIX)
    install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright
            DESTINATION licenses RENAME MinGW-GCC-runtime.txt COMPONENT Runtime)
    install(FILES /usr/share/doc/mingw-w64-common/copyright
            DESTINATION licenses RENAME MinGW-w64.txt COMPONENT Runtime)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pilvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# pilvo-<version>-win64.zip holds the folder pilvo-<version>-win64.
set(CPACK_PACKAGE_FILE_NAME pilvo-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/dist)
include(CPack)
