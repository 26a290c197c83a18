# The help file beside the executables in the build tree, the installation,
# and the two Debian packages.
#
# The executables and "Warolin.hlp" always lie in one directory: the program
# looks for its help file beside its own executable. In an installation that
# directory is lib/warolin/, and bin/ holds relative links to the programs.
# Everything about the windows program `warolin` is done only when its target
# exists, so the console program installs and packages on its own too.
#
# Every file belongs to one of two components, which are the two packages:
#   cli      warolin-cli: the console program, its man pages, the bash
#            completion, the systemd units, the example configuration and
#            the protocols' directory /var/log/warolin; nothing of Qt
#   windows  warolin: the windows program, the help file (only the windows
#            read it; warolin-cli --version merely names where it lies), the
#            menu entry, the icons, the AppStream metadata and its man pages;
#            it depends on warolin-cli of the same version

include(GNUInstallDirs)

set(WAROLIN_INSTALL_PROGRAMDIR "lib/warolin" CACHE STRING
  "Directory of the executables and the help file, relative to the prefix")

set(res ${PROJECT_SOURCE_DIR}/res)
set(warolin_programs warolin-cli)
if(TARGET warolin)
  list(APPEND warolin_programs warolin)
endif()

# --- Help file in the build tree --------------------------------------------
set(warolin_help_source ${PROJECT_SOURCE_DIR}/res/Warolin.hlp)
get_target_property(warolin_program_dir warolin-cli RUNTIME_OUTPUT_DIRECTORY)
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
# The component of each program: its package.
set(warolin_component_warolin-cli cli)
set(warolin_component_warolin windows)
foreach(program IN LISTS warolin_programs)
  install(TARGETS ${program} RUNTIME DESTINATION ${WAROLIN_INSTALL_PROGRAMDIR}
    COMPONENT ${warolin_component_${program}})
endforeach()
if(TARGET warolin)
  install(FILES ${warolin_help_source} DESTINATION ${WAROLIN_INSTALL_PROGRAMDIR}
    COMPONENT windows)
endif()

# Relative links, so that the tree works under any prefix and inside the
# package root; install(FILES) keeps a link a link.
file(RELATIVE_PATH warolin_bin_to_programs
  /${CMAKE_INSTALL_BINDIR} /${WAROLIN_INSTALL_PROGRAMDIR})
foreach(program IN LISTS warolin_programs)
  set(link ${PROJECT_BINARY_DIR}/bin-links/${program})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/bin-links)
  file(CREATE_LINK ${warolin_bin_to_programs}/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${warolin_component_${program}})
endforeach()

# The menu entry, its metadata and the icon belong to the windows program; a
# build without it installs none of them.
if(TARGET warolin)
  install(FILES ${res}/warolin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT windows)
  install(FILES ${res}/de.warolin.Warolin.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT windows)
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${res}/icons/warolin-${size}.png
      DESTINATION ${icons}/${size}x${size}/apps RENAME warolin.png COMPONENT windows)
  endforeach()
  install(FILES ${res}/warolin.svg DESTINATION ${icons}/scalable/apps COMPONENT windows)
endif()

# --- One version ---------------------------------------------------------------
# The project's version is the package's, the man pages' and the changelog's;
# the version record keeps its own fixed texts, whose file version must agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/frontend/VersionRecord.h warolin_record_line
  REGEX "FileVersion = \"")
string(REGEX REPLACE ".*FileVersion = \"([0-9.]+)\".*" "\\1" warolin_record_version
  "${warolin_record_line}")
if(NOT warolin_record_version STREQUAL "${PROJECT_VERSION}.0")
  message(FATAL_ERROR "The version record's FileVersion ${warolin_record_version} does not "
    "match the project version ${PROJECT_VERSION}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/res/debian/changelog warolin_changelog_head LIMIT_COUNT 1)
if(NOT warolin_changelog_head MATCHES "^warolin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "res/debian/changelog does not begin with version ${PROJECT_VERSION}")
endif()

# --- Man pages ------------------------------------------------------------------
# Written in scdoc's markup in docs/ (English, man1) and docs/de/ (German,
# de/man1, which man shows in a German locale) and turned into man(7) pages
# at build time; the version in their footer is the project's.
find_program(SCDOC scdoc)
if(NOT SCDOC)
  message(FATAL_ERROR "scdoc makes the man pages; scripts/setup.sh installs it")
endif()
set(warolin_man_pages warolin-cli)
if(TARGET warolin)
  list(APPEND warolin_man_pages warolin)
endif()
set(warolin_man_built)
foreach(language IN ITEMS en de)
  if(language STREQUAL "en")
    set(from ${PROJECT_SOURCE_DIR}/docs)
    set(to ${PROJECT_BINARY_DIR}/man)
    set(destination ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    set(from ${PROJECT_SOURCE_DIR}/docs/${language})
    set(to ${PROJECT_BINARY_DIR}/man/${language})
    set(destination ${CMAKE_INSTALL_MANDIR}/${language}/man1)
  endif()
  foreach(page IN LISTS warolin_man_pages)
    configure_file(${from}/${page}.1.scd ${to}/${page}.1.scd @ONLY)
    add_custom_command(
      OUTPUT ${to}/${page}.1 ${to}/${page}.1.gz
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && gzip -9n < \"$2\" > \"$2.gz\""
              ${SCDOC} ${to}/${page}.1.scd ${to}/${page}.1
      DEPENDS ${to}/${page}.1.scd
      COMMENT "Man page ${page}(1), ${language}"
      VERBATIM)
    list(APPEND warolin_man_built ${to}/${page}.1)
    install(FILES ${to}/${page}.1.gz DESTINATION ${destination}
      COMPONENT ${warolin_component_${page}})
  endforeach()
endforeach()
add_custom_target(warolin_man ALL DEPENDS ${warolin_man_built})

# --- Unattended runs and the shell ------------------------------------------------
install(FILES ${res}/bash-completion/warolin-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
if(TARGET warolin)
  # The same completion for the windows program: a link to warolin-cli's,
  # which the package warolin depends on.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/completion-links)
  file(CREATE_LINK warolin-cli ${PROJECT_BINARY_DIR}/completion-links/warolin SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/completion-links/warolin
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT windows)
endif()
# Installed, not enabled: systemctl enable --now warolin@<name>.timer.
set(WAROLIN_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING
  "Directory of the systemd units, relative to the prefix")
install(FILES ${res}/systemd/warolin@.service ${res}/systemd/warolin@.timer
  DESTINATION ${WAROLIN_INSTALL_UNITDIR} COMPONENT cli)

# The directory for the protocols of unattended runs (--protokoll), which
# the package warolin-cli owns. Only an installation into a package root
# (DESTDIR with the prefix /usr, as the package is made) creates it: an
# installation into some prefix leaves the system's /var alone.
install(CODE [[
  if(DEFINED ENV{DESTDIR} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/log/warolin")
  endif()
]] COMPONENT cli)

# --- Package documentation --------------------------------------------------------
# Each package has its own directory with the copyright and the changelog, as
# Debian asks; the example configuration goes with the units, in warolin-cli's.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${res}/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${res}/debian/changelog
  VERBATIM)
add_custom_target(warolin_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
foreach(program IN LISTS warolin_programs)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${program})
  install(FILES ${res}/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${docdir} COMPONENT ${warolin_component_${program}})
endforeach()
install(FILES ${res}/systemd/beispiel.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/warolin-cli/examples COMPONENT cli)

# --- Debian packages (cpack -G DEB) ------------------------------------------
# One package per component: warolin-cli_<version>_<arch>.deb and, with the
# windows program, warolin_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME warolin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Warolin-Entwickler")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET warolin)
  list(APPEND CPACK_COMPONENTS_ALL windows)
endif()
# No summary for all: each package has its own first line.
set(warolin_description
  "Warolin verschiebt Dateien eines gewählten Alters aus einem Arbeitsbaum in
einen Archivbaum: es legt die im Archiv fehlenden Verzeichnisse an, kopiert
die Dateien an dieselbe relative Stelle, ohne je eine vorhandene Datei zu
überschreiben, und löscht die Originale.")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME warolin-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "Verschiebt Dateien eines Altersbereichs ins Archiv (ohne Fenster)
${warolin_description}
.
Dieses Paket enthält warolin-cli, das Programm für die Konsole, für Skripte
und zeitgesteuerte Läufe, mit systemd-Dienst und -Timer, Bash-Ergänzung und
Handbuchseiten. Es braucht keine grafische Sitzung.")
set(CPACK_DEBIAN_WINDOWS_PACKAGE_NAME warolin)
set(CPACK_DEBIAN_WINDOWS_DESCRIPTION
  "Verschiebt Dateien eines Altersbereichs ins Archiv (mit Fenstern)
${warolin_description}
.
Dieses Paket enthält warolin, das Programm mit Fenstern (Qt 6), mit seiner
Hilfe, dem Menüeintrag und dem Symbol. Unbeaufsichtigte Läufe ohne Fenster
erledigt warolin-cli aus dem gleichnamigen Paket.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The same contact stands in res/debian/changelog and res/debian/copyright.
set(WAROLIN_MAINTAINER "Warolin-Entwickler <entwickler@warolin.example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WAROLIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes the dependencies from the executables' libraries;
# the windows program needs the console package of its own version besides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WINDOWS_PACKAGE_DEPENDS "warolin-cli (= ${PROJECT_VERSION})")
# Data the windows load at run time, which no library dependency names: the
# German texts of Qt's stock buttons and the fonts the layouts are set in.
set(CPACK_DEBIAN_WINDOWS_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")
include(CPack)
cpack_add_component(cli DISPLAY_NAME "warolin-cli" REQUIRED)
if(TARGET warolin)
  cpack_add_component(windows DISPLAY_NAME "warolin" DEPENDS cli)
endif()
