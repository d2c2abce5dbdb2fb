# Running the cross-built Windows programs here: every test executable and the
# test discovery go through wine-run, which runs wine64 in the build tree's
# own prefix (build-windows/wineprefix), quiet and without the Mono and Gecko
# installers' prompts. ./dev windows creates the prefix once with wineboot.
find_program(TRELVIK_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(TRELVIK_WINE64 NAMES wine64)
set(TRELVIK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "The Wine prefix the Windows tests run in")
if(TRELVIK_WINE64)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  message(WARNING "wine64 not found: the Windows tests cannot run here (run ./dev windows)")
endif()
