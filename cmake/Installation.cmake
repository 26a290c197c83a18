# The help file beside the executables in the build tree, the installation,
# and the Debian package.
#
# The executables and "Warolin.hlp" always lie in one directory: the program
# looks for its help file beside its own executable. In an installation that
# directory is lib/warolin/, and bin/ holds relative links to the programs.
# Everything about the windows program `warolin` is done only when its target
# exists, so the console program installs and packages on its own too.

include(GNUInstallDirs)

set(WAROLIN_INSTALL_PROGRAMDIR "lib/warolin" CACHE STRING
  "Directory of the executables and the help file, relative to the prefix")

set(warolin_programs warolin-cli)
if(TARGET warolin)
  list(APPEND warolin_programs warolin)
endif()

# --- Help file in the build tree --------------------------------------------
set(warolin_help_source ${PROJECT_SOURCE_DIR}/res/Warolin.hlp)
get_target_property(warolin_program_dir warolin-cli BINARY_DIR)
set(warolin_help_built ${warolin_program_dir}/Warolin.hlp)
add_custom_command(
  OUTPUT ${warolin_help_built}
  COMMAND ${CMAKE_COMMAND} -E copy ${warolin_help_source} ${warolin_help_built}
  DEPENDS ${warolin_help_source}
  COMMENT "Copying Warolin.hlp beside the executables"
  VERBATIM)
add_custom_target(warolin_help ALL DEPENDS ${warolin_help_built})
# Building either program alone also brings its help file.
foreach(program IN LISTS warolin_programs)
  add_dependencies(${program} warolin_help)
endforeach()

# --- Installation -------------------------------------------------------------
install(TARGETS ${warolin_programs} RUNTIME DESTINATION ${WAROLIN_INSTALL_PROGRAMDIR})
install(FILES ${warolin_help_source} DESTINATION ${WAROLIN_INSTALL_PROGRAMDIR})

# Relative links, so that the tree works under any prefix and inside the
# package root; install(FILES) keeps a link a link.
file(RELATIVE_PATH warolin_bin_to_programs
  /${CMAKE_INSTALL_BINDIR} /${WAROLIN_INSTALL_PROGRAMDIR})
foreach(program IN LISTS warolin_programs)
  set(link ${PROJECT_BINARY_DIR}/bin-links/${program})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/bin-links)
  file(CREATE_LINK ${warolin_bin_to_programs}/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The menu entry, its metadata and the icon belong to the windows program; a
# build without it installs none of them.
if(TARGET warolin)
  set(res ${PROJECT_SOURCE_DIR}/res)
  install(FILES ${res}/warolin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${res}/de.warolin.Warolin.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  foreach(size 16 48 64 128 256)
    install(FILES ${res}/icons/warolin-${size}.png
      DESTINATION ${icons}/${size}x${size}/apps RENAME warolin.png)
  endforeach()
  install(FILES ${res}/warolin-32.png DESTINATION ${icons}/32x32/apps RENAME warolin.png)
  install(FILES ${res}/warolin.svg DESTINATION ${icons}/scalable/apps)
endif()

# --- Debian package (cpack -G DEB) --------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME warolin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Warolin-Entwickler")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gleicht Verzeichnisse ab")
set(CPACK_PACKAGE_DESCRIPTION
  "Warolin verschiebt Dateien eines gewählten Alters aus einem Arbeitsbaum in
einen Archivbaum: es legt die im Archiv fehlenden Verzeichnisse an, kopiert
die Dateien an dieselbe relative Stelle, ohne je eine vorhandene Datei zu
überschreiben, und löscht die Originale. warolin-cli erledigt dasselbe ohne
Fenster, für Skripte und zeitgesteuerte Läufe.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Warolin-Entwickler")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes the dependencies from the executables' libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET warolin)
  # Data the windows load at run time, which no library dependency names: the
  # German texts of Qt's stock buttons and the fonts the layouts are set in.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")
endif()
include(CPack)
