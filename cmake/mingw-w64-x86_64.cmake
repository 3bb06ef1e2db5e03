# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads
# variant, which std::thread and Qt need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

# Appended, so that a Qt prefix given on the command line is searched too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
# The Qt for Windows that scripts/windows builds (the mingw preset names it).
if(PILVO_QT_PREFIX)
    list(APPEND CMAKE_PREFIX_PATH ${PILVO_QT_PREFIX})
    list(APPEND CMAKE_FIND_ROOT_PATH ${PILVO_QT_PREFIX})
endif()
# The libmosquitto (with its OpenSSL) that scripts/windows builds.
if(PILVO_MOSQUITTO_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${PILVO_MOSQUITTO_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
