# A unity build of the programs' libraries (not of the tests): several
# sources compiled as one, so the standard library, the JSON library and Qt
# are parsed and instantiated once a batch instead of once a file. A cold
# build of the programs takes about a third of the processor time. Used by
# ./dev run, the package and the unprivileged test lane; the everyday builds
# keep one object a file, for quick rebuilds.
option(TRELVIK_UNITY_BUILD "Compile the programs' libraries in unity batches" OFF)
set(CMAKE_UNITY_BUILD ${TRELVIK_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 12)

# Files that must be compiled alone: their headers clash with another
# file's, or their file-local names with another file's of the same library.
function(trelvik_unity_alone target)
  if(TRELVIK_UNITY_BUILD)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
