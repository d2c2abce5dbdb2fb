function(trelvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
  if(TRELVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
