# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant, which std::thread and friends need), linked statically so that the
# programs run anywhere without the compiler's DLLs. Programs built here run
# under Wine, in a Wine prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NAMECOPY_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NAMECOPY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NAMECOPY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NAMECOPY_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NAMECOPY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian keeps the 64-bit loader out of PATH; elsewhere it is usually in it. Wine maps
# Windows' names to Linux ones in the locale's encoding: under the POSIX locale (a
# minimal install, a container) it cannot store a Cyrillic name, so it gets UTF-8.
find_program(NAMECOPY_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(NAMECOPY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine_emulator.sh
                                    ${CMAKE_BINARY_DIR}/wine ${NAMECOPY_WINE})
else()
  message(WARNING "Wine (wine64) not found: the tests build but cannot run here")
endif()
