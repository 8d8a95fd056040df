# The Windows program as one folder that runs where it lies (under Wine, or
# copied to Windows): the install rules, and a target "deploy" that installs
# them into ${PROJECT_BINARY_DIR}/deploy/, afresh each time.
#
#   tarnlow.exe, tarnlow-console.exe    static: no mingw runtime DLL beside them
#   tarnlow_pdf.dll, tarnlow_fetch.dll  the modules, found beside the program
#   Qt6*.dll, platforms/ styles/ imageformats/ tls/   Qt and the plugins it loads
#   assets/                             found beside the program (resource_dir)

# Qt's imported targets, plugins among them, are seen only where they were
# found.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Widgets)

install(TARGETS tarnlow tarnlow-console RUNTIME DESTINATION .)
install(TARGETS tarnlow_pdf tarnlow_fetch LIBRARY DESTINATION . RUNTIME DESTINATION .)

install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
  RUNTIME DESTINATION . LIBRARY DESTINATION .)
# Qt looks for its plugins in these folders beside the program: the window
# system, the native style, the window icon's and the map tiles' formats,
# and TLS through Schannel for the tiles and the update check.
foreach(plugin IN ITEMS
    platforms:QWindowsIntegrationPlugin
    styles:QWindowsVistaStylePlugin
    imageformats:QICOPlugin
    imageformats:QJpegPlugin
    imageformats:QGifPlugin
    tls:QSchannelBackendPlugin
    tls:QTlsBackendCertOnlyPlugin)
  string(REPLACE ":" ";" parts "${plugin}")
  list(GET parts 0 folder)
  list(GET parts 1 name)
  if(NOT TARGET Qt6::${name})
    message(FATAL_ERROR "The Windows Qt has no plugin ${name} (scripts/windows-qt.sh builds it)")
  endif()
  install(FILES $<TARGET_FILE:Qt6::${name}> DESTINATION ${folder})
endforeach()

set(assets ${PROJECT_SOURCE_DIR}/assets)
install(FILES ${assets}/logo.png ${assets}/logo_dark.png ${assets}/logo_light.png ${assets}/logo.ico
  DESTINATION assets)
install(FILES ${assets}/basemap/land-50m.json ${assets}/basemap/countries-50m.json
  ${assets}/basemap/README.md ${assets}/basemap/LICENSE.world-atlas
  DESTINATION assets/basemap)
install(FILES ${assets}/fonts/Nunito-Regular.ttf ${assets}/fonts/Nunito-Bold.ttf
  ${assets}/fonts/OFL.txt
  DESTINATION assets/fonts)

# A file left from an earlier deploy (a plugin since dropped) is not shipped.
add_custom_target(deploy
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/deploy
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${PROJECT_BINARY_DIR}/deploy
  DEPENDS tarnlow tarnlow-console tarnlow_pdf tarnlow_fetch
  COMMENT "Installing the Windows program into ${PROJECT_BINARY_DIR}/deploy"
  VERBATIM)
