# A Windows build made on a Unix host runs its programs under Wine: ctest
# through CMAKE_CROSSCOMPILING_EMULATOR, the scripts by hand. Both go
# through wine-run in the build folder (made from cmake/wine-run.in), which
# knows the build's prefix and the DLL folders. Sets PILVO_UNDER_WINE and
# PILVO_WINE_RUN; read before any target is made, so that each takes the
# emulator.
set(PILVO_UNDER_WINE OFF)
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX))
    return()
endif()
# Debian's 64-bit loader, without the wrapper that wants a 32-bit Wine too.
find_program(PILVO_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PILVO_WINE NAMES wine64 wine)
find_program(PILVO_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PILVO_WINESERVER NAMES wineserver)
if(NOT PILVO_WINE OR NOT PILVO_WINESERVER)
    message(WARNING "No Wine found: the Windows programs build, but the tests cannot run")
    return()
endif()
# Wine's Tahoma and the rest, which wine-run puts in the prefix.
find_path(PILVO_WINE_FONTS tahoma.ttf PATHS /usr/share/wine/fonts NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PILVO_WINE_FONTS)
    message(WARNING "No Wine fonts (fonts-wine): the dialogs under Wine measure text in other fonts than Windows'")
    set(PILVO_WINE_FONTS "")
endif()

# Drive Z: is the Unix root in every Wine prefix; WINEPATH is a list.
set(PILVO_WINEPATH "")
foreach(dir ${PILVO_RUNTIME_DLL_DIRS})
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND PILVO_WINEPATH "${dir}")
endforeach()

set(PILVO_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PILVO_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PILVO_WINE_RUN})
set(PILVO_UNDER_WINE ON)
