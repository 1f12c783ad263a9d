# Installs the build into a fresh prefix and checks that the program, its menu entry
# and its icon are where a desktop looks for them.
# Usage: cmake -DBUILD_DIR=... -P install_layout.cmake
# The prefix is a fresh folder in the temporary folder, so that any user who can read
# the build can run it.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(temp "$ENV{TMPDIR}")
if(NOT temp)
  set(temp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(PREFIX "${temp}/namecopy-install-${suffix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/namecopy share/applications/namecopy.desktop
             share/icons/hicolor/scalable/apps/namecopy.svg
             share/icons/hicolor/48x48/apps/namecopy.png
             share/icons/hicolor/256x256/apps/namecopy.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/namecopy.desktop" entry)
foreach(line "Exec=namecopy" "Icon=namecopy")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the menu entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
