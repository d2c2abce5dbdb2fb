# The version lives in project() alone. Everything else takes it from here:
# the programs (through the generated header below), the manual pages, the
# Debian package and its changelog.
#
# trelvik_version: an interface target whose header version/Version.h holds
# the version as text and as the window caption writes it (V02.00 for 2.0).

set(caption_major "${PROJECT_VERSION_MAJOR}")
set(caption_minor "${PROJECT_VERSION_MINOR}")
if(caption_major LESS 10)
  set(caption_major "0${caption_major}")
endif()
if(caption_minor LESS 10)
  set(caption_minor "0${caption_minor}")
endif()
set(TRELVIK_CAPTION_VERSION "V${caption_major}.${caption_minor}")

set(build_type "${CMAKE_BUILD_TYPE}")
if(NOT build_type)
  set(build_type "no build type")
endif()
set(TRELVIK_BUILD
    "${build_type}, ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${CMAKE_BINARY_DIR}/generated/version/Version.h @ONLY)
add_library(trelvik_version INTERFACE)
target_include_directories(trelvik_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
