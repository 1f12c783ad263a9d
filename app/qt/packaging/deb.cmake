# The Debian package: `cpack -G DEB` in a build folder (see the README). Its
# dependencies come from dpkg-shlibdeps, so they are the libraries the program links.
include(GNUInstallDirs)

# The day this version was made; change it with the project's version.
set(NAMECOPY_RELEASE_DATE 2026-12-25)
set(NAMECOPY_RELEASE_DATE_RFC2822 "Fri, 25 Dec 2026 00:00:00 +0000")

set(NAMECOPY_HOMEPAGE "https://namecopy.example.org" CACHE STRING
    "Where the program is published (the package's and the metainfo's homepage)")
set(NAMECOPY_SCREENSHOT_URL "${NAMECOPY_HOMEPAGE}/docs/window.png" CACHE STRING
    "Where the README's screenshot is published, for software centres")
set(NAMECOPY_APPSTREAM_ID "org.example.namecopy" CACHE STRING
    "The program's AppStream id, the reversed homepage domain with the name")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "namecopy developers <namecopy@example.org>" CACHE STRING
    "The package's maintainer, name and address")

set(CPACK_PACKAGE_NAME namecopy)
set(CPACK_PACKAGE_VENDOR "The namecopy developers")
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy files under new names derived from theirs")
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool for preparing batches of image files for printing: each\n"
    "chosen file is copied into a folder under a name derived from its own by one\n"
    "fixed rule and a prefix the user types, never overwriting a file that is\n"
    "already there. The window's texts are Russian.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # namecopy_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NAMECOPY_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's dialogs and buttons in the user's language; the program runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# Folders as Debian has them, whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(doc ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/namecopy.metainfo.xml.in
               ${doc}/${NAMECOPY_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${doc}/${NAMECOPY_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# Debian wants the changelog and the manual page compressed at the highest level, with
# no name or time in the gzip header, and a copyright file beside the changelog.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${doc}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/namecopy.1 ${doc}/namecopy.1 @ONLY)
find_program(GZIP gzip REQUIRED)
foreach(file changelog namecopy.1)
  add_custom_command(OUTPUT ${doc}/${file}.gz
                     COMMAND ${GZIP} -9nfk ${doc}/${file}
                     DEPENDS ${doc}/${file} VERBATIM)
endforeach()
add_custom_target(namecopy_docs ALL DEPENDS ${doc}/changelog.gz ${doc}/namecopy.1.gz)
install(FILES ${doc}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/namecopy)
install(FILES ${doc}/namecopy.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(CPack)
