# Warnings for the project's own targets only: code built from others' sources (such
# as GoogleTest for the Windows build) keeps its own.
option(NAMECOPY_WERROR "Treat compiler warnings as errors" OFF)

function(namecopy_warnings target)
  # C++ only: a target's resource script goes to a compiler that has no such flags.
  target_compile_options(${target} PRIVATE
                         $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic
                         -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
                         -Wformat=2 -Wconversion -Wsign-conversion -Wnull-dereference
                         $<$<BOOL:${NAMECOPY_WERROR}>:-Werror>>)
endfunction()
