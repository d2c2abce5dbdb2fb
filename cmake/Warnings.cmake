function(trelvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 reports out-of-bounds copies inside std::vector::insert
    # that cannot happen (a known false positive of its -Warray-bounds and
    # -Wstringop-overflow); the sanitizer builds check real bounds at run time.
    # At -O3 (the Windows release build) it also reports overlapping copies in
    # std::string's operator+ that cannot happen (-Wrestrict).
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
      -Wno-restrict)
  endif()
  if(TRELVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
