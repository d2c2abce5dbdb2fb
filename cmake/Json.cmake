# nlohmann/json (headers only) as the target nlohmann_json::nlohmann_json for
# every layer that reads or writes JSON. A cross build for Windows finds no
# package for it in the mingw-w64 root: there the build's own folder gets a
# link to the host's nlohmann/ headers alone, so no other host header can
# shadow one of mingw-w64's.
find_package(nlohmann_json 3 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(TRELVIK_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT TRELVIK_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian: nlohmann-json3-dev; run ./dev deps)")
  endif()
  set(json_include "${CMAKE_BINARY_DIR}/json-include")
  file(MAKE_DIRECTORY "${json_include}")
  file(CREATE_LINK "${TRELVIK_NLOHMANN_JSON_DIR}/nlohmann" "${json_include}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${json_include}")
endif()
