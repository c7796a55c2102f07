# The package as a desktop installs it: the program, its desktop entry and AppStream metadata, both named by
# the identifier, and the packaging icons in the hicolor theme.

set(sorvi_linux "${CMAKE_CURRENT_SOURCE_DIR}/linux")
foreach(file "${sorvi_identifier}.desktop" "${sorvi_identifier}.metainfo.xml")
  if(NOT EXISTS "${sorvi_linux}/${file}")
    message(FATAL_ERROR "shell/linux/${file} is missing: the desktop files are named by the identifier of shell/app.json")
  endif()
endforeach()

install(TARGETS sorvi-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${sorvi_linux}/${sorvi_identifier}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${sorvi_linux}/${sorvi_identifier}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# icons/WxH.png is the WxH size; icons/WxH@2x.png the same size for a screen of twice the density, which is
# also an image of twice the size for a theme lookup that knows no scales.
set(sorvi_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
foreach(icon IN LISTS sorvi_png_icons)
  get_filename_component(name "${icon}" NAME)
  if(NOT name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
    message(FATAL_ERROR "shell/icons/${name}: not named as WIDTHxHEIGHT.png or WIDTHxHEIGHT@2x.png")
  endif()
  set(width "${CMAKE_MATCH_1}")
  set(height "${CMAKE_MATCH_2}")
  set(folders "${width}x${height}")
  if(CMAKE_MATCH_3)
    math(EXPR double_width "${width} * 2")
    math(EXPR double_height "${height} * 2")
    set(folders "${width}x${height}@2" "${double_width}x${double_height}")
  endif()
  foreach(folder IN LISTS folders)
    install(FILES "${icon}" DESTINATION "${sorvi_hicolor}/${folder}/apps" RENAME "${sorvi_identifier}.png")
  endforeach()
endforeach()

# The package installed into a prefix of the build folder and checked there; the runs of the installed program
# take it from there.
set(SORVI_PACKAGE_PREFIX "${CMAKE_BINARY_DIR}/package-install" CACHE INTERNAL "Where the package test installs the package")
add_test(NAME package_install
  COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/tests/package/install_test.py"
          --build "${CMAKE_BINARY_DIR}" --prefix "${SORVI_PACKAGE_PREFIX}"
          --config "${CMAKE_CURRENT_SOURCE_DIR}/app.json" --version "${PROJECT_VERSION}")
sorvi_test_properties(package_install LABEL unit TIMEOUT 120 PROPERTIES FIXTURES_SETUP installed_package)
