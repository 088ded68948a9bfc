# One place for the warning flags of every target we own.
function(plimo_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  if(PLIMO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
