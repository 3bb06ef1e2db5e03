# Debian's compiler and linker flags, hardening included, as a package build
# uses them. Read through CMAKE_PROJECT_TOP_LEVEL_INCLUDES (the deb preset),
# before the compiler is enabled, so that they seed CMAKE_CXX_FLAGS and the
# linker flags at the first configure as CXXFLAGS and LDFLAGS would.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(flag CXXFLAGS CPPFLAGS LDFLAGS)
    # The file prefix map names the folder dpkg-buildflags runs in.
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${flag}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE deb_${flag} OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${deb_CXXFLAGS} ${deb_CPPFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${deb_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${deb_LDFLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${deb_LDFLAGS}")
