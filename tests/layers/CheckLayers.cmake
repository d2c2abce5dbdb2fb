# Fails when a source file includes a header from a layer above its own.
#
#   cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# A file's layer is the folder it lives in (the longest one listed below);
# it may include only the headers of the layers its rule names. Includes are
# written from the tree's root ("serial/SerialLink.h"); one without a folder
# is a neighbour in the same folder. A top-level folder that the build knows
# (it has a CMakeLists.txt) but no rule names fails too: new code is placed
# in a layer before it is built. tests/ and bench/ may include anything.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckLayers.cmake")
endif()

# Longest folders first, so serial/linux/ is not taken for serial/.
set(layers records/linux records/windows serial/linux serial/windows instruments/linux instruments/windows sim/bench/linux sim/bench/windows sim/bench sim/program model storage protocol serial jobs words ui app win32 cli sim instruments autotune shell records)
set(allow_model model)
# Backups and transcripts on the user's disk, over the model alone.
set(allow_storage model storage)
set(allow_protocol protocol)
# The portable serial API knows no back end; a back end knows the API.
set(allow_serial serial)
set(allow_serial/linux serial serial/linux)
set(allow_serial/windows serial serial/windows)
set(allow_jobs model protocol serial jobs)
# The words every front end says, over the jobs whose outcomes they tell.
set(allow_words model storage protocol serial jobs words)
set(allow_ui model storage protocol serial jobs words instruments autotune records ui)
# The Qt view and the program; the demo mode runs the simulated radio.
set(allow_app model storage protocol serial jobs words autotune ui app sim shell)
# The command line, beside the window: the same jobs and the same words, but
# nothing of the window's logic; --demo runs the simulated radio and the simulated
# bench; the bench's instruments and the auto-tune.
set(allow_cli model storage protocol serial jobs words cli sim instruments autotune sim/bench records)
# The Win32 view and trelvik.exe, beside the Qt view; the demo mode runs the
# simulated radio.
set(allow_win32 model storage protocol serial jobs words autotune ui win32 sim shell)
# The simulated radio; SimLink offers its in-process line as a serial link.
set(allow_sim model protocol serial sim)
# What both window programs set up alike: over the window logic and the
# simulated radio.
set(allow_shell model storage protocol serial jobs words instruments records ui sim sim/bench shell)
# Bench instruments: resources, SCPI, profiles; the platform's links below.
set(allow_instruments model serial instruments)
set(allow_instruments/linux model serial serial/linux instruments instruments/linux)
set(allow_instruments/windows model serial serial/windows instruments instruments/windows)
# Auto-tune: the jobs over the radio session, with the bench instruments.
set(allow_autotune model protocol serial jobs instruments autotune)
# The simulated bench shares no code with the tool that talks to its
# instruments; it follows the simulated radio's carrier.
set(allow_sim/bench model protocol sim sim/bench)
# Its sockets and pseudo-terminals, per platform.
set(allow_sim/bench/linux model protocol sim sim/bench sim/bench/linux)
set(allow_sim/bench/windows model protocol sim sim/bench sim/bench/windows)
# The trelvik-radio-sim program: the simulated radio and, beside it, the bench.
set(allow_sim/program model protocol serial sim sim/bench sim/program)
# The radio's ledger over the data folder (storage/) and the model; SQLite
# on Linux, and in its Windows file the words that there is none.
set(allow_records model storage records)
set(allow_records/linux model storage records)
set(allow_records/windows model storage records)
set(free tests bench)

function(layer_of path out)
  foreach(layer IN LISTS layers free)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/")
      set(${out} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(violations "")

file(GLOB top_dirs LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
foreach(dir IN LISTS top_dirs)
  if(NOT IS_DIRECTORY "${ROOT}/${dir}" OR dir IN_LIST free)
    continue()
  endif()
  set(known FALSE)
  foreach(layer IN LISTS layers)
    if(layer STREQUAL dir OR layer MATCHES "^${dir}/")
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    file(GLOB_RECURSE strays RELATIVE "${ROOT}" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
    if(EXISTS "${ROOT}/${dir}/CMakeLists.txt" AND strays)
      list(APPEND violations "${dir}/ holds sources but is no layer: give it a rule in tests/layers/CheckLayers.cmake")
    endif()
    continue()
  endif()

  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  foreach(source IN LISTS sources)
    layer_of("${source}" own)
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue()  # a neighbour
      endif()
      layer_of("${header}" theirs)
      if(theirs STREQUAL "")
        continue()  # outside the tree's layers (a generated or system header)
      endif()
      if(NOT theirs IN_LIST allow_${own})
        string(REPLACE ";" "/, " allowed "${allow_${own}}")
        list(APPEND violations "${source} includes ${header}: ${own}/ may include only ${allowed}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(SORT violations)
  list(LENGTH violations count)
  foreach(violation IN LISTS violations)
    message(NOTICE "${violation}")
  endforeach()
  message(FATAL_ERROR "${count} faults against the layers")
endif()
message(STATUS "every include respects the layers")
