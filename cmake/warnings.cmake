# Warnings for the project's own targets only: code built from others' sources (such
# as GoogleTest for the Windows build) keeps its own.
option(NAMECOPY_WERROR "Treat compiler warnings as errors" OFF)

function(namecopy_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${NAMECOPY_WERROR}>:-Werror>)
endfunction()
