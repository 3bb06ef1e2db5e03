# Where the DLLs of a MinGW build of Windows come from: Qt's bin folder, the
# MQTT client's and
# the compiler's runtime (libstdc++, libgcc_s, libwinpthread). Sets
# PILVO_RUNTIME_DLL_DIRS, which the install rules search and Wine puts on
# the programs' search path.
set(PILVO_RUNTIME_DLL_DIRS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
if(MINGW)
    foreach(dll libstdc++-6.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
        endif()
        # libwinpthread's path goes through ../../..; the folder is named plainly.
        file(REAL_PATH "${path}" path)
        get_filename_component(dir "${path}" DIRECTORY)
        list(APPEND PILVO_RUNTIME_DLL_DIRS ${dir})
    endforeach()
    list(REMOVE_DUPLICATES PILVO_RUNTIME_DLL_DIRS)
endif()
# libmosquitto and the OpenSSL it was built with, from scripts/windows.
if(PILVO_MOSQUITTO_PREFIX)
    list(APPEND PILVO_RUNTIME_DLL_DIRS ${PILVO_MOSQUITTO_PREFIX}/bin)
endif()

# CMake looks up an imported DLL by its name in lower case, and installs it
# by its own: on a host whose file names are case-sensitive, a DLL such as
# Qt6Core.dll is found only through a folder that has both names. Sets
# PILVO_RUNTIME_DLL_SEARCH_DIRS, the folders for install(RUNTIME_DEPENDENCY_SET).
set(PILVO_RUNTIME_DLL_SEARCH_DIRS ${PILVO_RUNTIME_DLL_DIRS})
if(CMAKE_HOST_UNIX)
    set(names ${CMAKE_BINARY_DIR}/runtime-dll-names)
    file(REMOVE_RECURSE ${names})
    file(MAKE_DIRECTORY ${names})
    foreach(dir ${PILVO_RUNTIME_DLL_DIRS})
        file(GLOB dlls RELATIVE ${dir} ${dir}/*.dll)
        foreach(dll ${dlls})
            string(TOLOWER ${dll} lower)
            if(NOT lower STREQUAL dll AND NOT EXISTS ${names}/${dll})
                file(CREATE_LINK ${dir}/${dll} ${names}/${dll} SYMBOLIC)
                file(CREATE_LINK ${dir}/${dll} ${names}/${lower} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    list(APPEND PILVO_RUNTIME_DLL_SEARCH_DIRS ${names})
endif()
