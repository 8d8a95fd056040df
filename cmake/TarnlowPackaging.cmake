# The installed form of Tarnlow on Linux and its Debian package:
#   bin/tarnlow, bin/tarnlow-console
#   lib/tarnlow/tarnlow_pdf.so           the report preview's module
#   lib/tarnlow/tarnlow_fetch.so         the update download's module
#   share/tarnlow/assets/                logos and the Atlas's basemap
#   share/applications/tarnlow.desktop   the desktop menu entry
#   share/icons/hicolor/…/apps/tarnlow.* the menu icon
#   share/metainfo/…metainfo.xml         for software centres
#   share/doc/tarnlow/                   copyright, changelog, third parties
#   share/man/man1/                      the two programs' manual pages
# The program finds its data in ../share/tarnlow beside its bin folder.
include(GNUInstallDirs)

set(TARNLOW_APP_ID "io.github.tarnlow.Tarnlow")
set(TARNLOW_VERSION ${PROJECT_VERSION})
# The release date in the metadata: the build's date, or SOURCE_DATE_EPOCH
# for a reproducible package.
string(TIMESTAMP TARNLOW_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TARNLOW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TARNLOW_PACKAGE_MAINTAINER "Tarnlow developers <developers@tarnlow.example>" CACHE STRING
  "Maintainer named in the Debian package")

install(TARGETS tarnlow tarnlow-console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where the window looks for it (../lib/tarnlow beside its bin folder),
# whatever the system's own library folder.
install(TARGETS tarnlow_pdf tarnlow_fetch LIBRARY DESTINATION lib/tarnlow)

set(assets ${PROJECT_SOURCE_DIR}/assets)
install(FILES ${assets}/logo.png ${assets}/logo_dark.png ${assets}/logo_light.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnlow/assets)
install(FILES ${assets}/basemap/land-50m.json ${assets}/basemap/countries-50m.json
  ${assets}/basemap/README.md ${assets}/basemap/LICENSE.world-atlas
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnlow/assets/basemap)
install(FILES ${assets}/fonts/Nunito-Regular.ttf ${assets}/fonts/Nunito-Bold.ttf
  ${assets}/fonts/OFL.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnlow/assets/fonts)

install(FILES ${assets}/linux/tarnlow.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${assets}/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME tarnlow.png)
install(FILES ${assets}/source/logo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME tarnlow.svg)
configure_file(${assets}/linux/${TARNLOW_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${TARNLOW_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TARNLOW_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian's documentation files: the copyright file (the licence's full
# text, as AGPL-3.0 is not among the system's common licences) and a
# changelog compressed without a time stamp.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tarnlow)
file(READ ${assets}/linux/copyright.in copyright_head)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright "${copyright_head}\nLicense: AGPL-3.0-or-later\n ${licence_text}")
configure_file(${assets}/linux/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
# Compressed as Debian wants them: the most, and without a time stamp.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed)
foreach(file ${PROJECT_BINARY_DIR}/changelog ${assets}/linux/tarnlow.1
    ${assets}/linux/tarnlow-console.1)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${file} > ${PROJECT_BINARY_DIR}/${name}.gz
    DEPENDS ${file} VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(tarnlow_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/tarnlow.1.gz ${PROJECT_BINARY_DIR}/tarnlow-console.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  ${PROJECT_SOURCE_DIR}/THIRD_PARTY.md DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME tarnlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnlow")
set(CPACK_PACKAGE_CONTACT "${TARNLOW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera card ingest with verified copies")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tarnlow watches for the camera cards you have named. When one is inserted, it
copies every new photo and video into dated folders under each destination,
skips what is already there, verifies every copy with SHA-256, writes a
one-page PDF transfer report, plays a chime and ejects the card. A Reports tab
previews the reports, an Atlas tab maps where the photos were taken, and the
ingest engine also runs without a window (tarnlow-console).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugin for X11 and the fonts the window and reports use are
# loaded at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
# Ejecting, opening files, the chime.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "udisks2, xdg-utils, sound-theme-freedesktop, pulseaudio-utils | pipewire-bin")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
