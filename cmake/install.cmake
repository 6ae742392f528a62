# Installation and the Debian package: the program, its desktop entry, icons in the hicolor
# theme, AppStream metadata, a man page and the package's documents.
#   cmake --install build/default --prefix /usr     or     scripts/package

if(NOT TARGET corvane-2fa-desktop)
  return()
endif()

include(GNUInstallDirs)

# The desktop entry, the icon and the AppStream component share this id; the running window
# names it too (desktop file name under Wayland, WM_CLASS under X11 through StartupWMClass).
set(CORVANE_APP_ID "io.corvane.TwoFADesktop")
set(CORVANE_PACKAGE "corvane-2fa-desktop")
set(CORVANE_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(CORVANE_GENERATED_DIR "${CMAKE_CURRENT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${CORVANE_GENERATED_DIR}")

target_compile_definitions(corvane-2fa-desktop PRIVATE CORVANE_VERSION="${PROJECT_VERSION}"
                                                       CORVANE_APP_ID="${CORVANE_APP_ID}")

# Directories made by the install are 0755 whatever the umask, as Debian expects.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

install(TARGETS corvane-2fa-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${CORVANE_PACKAGING_DIR}/${CORVANE_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${CORVANE_PACKAGING_DIR}/${CORVANE_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the SVG source as the scalable icon, and PNGs drawn from it at build time.
set(CORVANE_ICON_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/images/src/app.svg")
install(FILES "${CORVANE_ICON_SOURCE}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${CORVANE_APP_ID}.svg)
find_program(CORVANE_RSVG_CONVERT rsvg-convert)
if(CORVANE_RSVG_CONVERT)
  set(CORVANE_ICONS)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png "${CORVANE_GENERATED_DIR}/icons/${size}x${size}/${CORVANE_APP_ID}.png")
    add_custom_command(
      OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CORVANE_GENERATED_DIR}/icons/${size}x${size}"
      COMMAND "${CORVANE_RSVG_CONVERT}" -w ${size} -h ${size} -f png -o "${png}" "${CORVANE_ICON_SOURCE}"
      DEPENDS "${CORVANE_ICON_SOURCE}"
      VERBATIM)
    list(APPEND CORVANE_ICONS "${png}")
    install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(corvane_icons ALL DEPENDS ${CORVANE_ICONS})
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: only the scalable icon will be installed")
endif()

# The man page and the Debian documents, compressed without timestamps.
find_program(CORVANE_GZIP gzip REQUIRED)
configure_file("${CORVANE_PACKAGING_DIR}/${CORVANE_PACKAGE}.1" "${CORVANE_GENERATED_DIR}/${CORVANE_PACKAGE}.1" @ONLY)
set(CORVANE_COMPRESSED)
foreach(pair "${CORVANE_GENERATED_DIR}/${CORVANE_PACKAGE}.1|${CORVANE_PACKAGE}.1.gz"
             "${CORVANE_PACKAGING_DIR}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT "${CORVANE_GENERATED_DIR}/${output}"
    COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" sh "${CORVANE_GZIP}" "${input}" "${CORVANE_GENERATED_DIR}/${output}"
    DEPENDS "${input}"
    VERBATIM)
  list(APPEND CORVANE_COMPRESSED "${CORVANE_GENERATED_DIR}/${output}")
endforeach()
add_custom_target(corvane_docs ALL DEPENDS ${CORVANE_COMPRESSED})
install(FILES "${CORVANE_GENERATED_DIR}/${CORVANE_PACKAGE}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${CORVANE_GENERATED_DIR}/changelog.gz" "${CORVANE_PACKAGING_DIR}/copyright"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CORVANE_PACKAGE})

# ---- Debian package ----
set(CORVANE_PACKAGE_MAINTAINER "Corvane 2FA Desktop developers <packaging@corvane.io>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-factor authenticator with push login approval")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane 2FA Desktop keeps the one-time-password accounts that an organisation
hands out and shows their current codes (TOTP and HOTP). It receives login
requests from the organisation's authentication server and confirms or
declines them with a signed answer. The accounts are kept in one file
encrypted under a PIN; the program locks itself after an idle period.
The interface speaks Russian and English.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan cannot see them: the SVG icon engine for the
# compiled-in icons, libcurl for the server exchanges, libcrypto (libssl3) for the data file and
# the codes; Qt's wayland platform plugin, without which a Wayland session (Debian's default
# desktop) runs the program through Xwayland, where it cannot tell the compositor anything.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, libcurl4, libssl3, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)

# The desktop entry and the metadata pass their validators (with the whole suite).
if(CORVANE_BUILD_TESTS AND CORVANE_TESTS STREQUAL "")
  find_program(CORVANE_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(CORVANE_APPSTREAMCLI appstreamcli)
  if(CORVANE_DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry_valid COMMAND ${CORVANE_DESKTOP_FILE_VALIDATE}
                                              "${CORVANE_PACKAGING_DIR}/${CORVANE_APP_ID}.desktop")
  endif()
  if(CORVANE_APPSTREAMCLI)
    add_test(NAME metainfo_valid COMMAND ${CORVANE_APPSTREAMCLI} validate --no-net
                                         "${CORVANE_PACKAGING_DIR}/${CORVANE_APP_ID}.metainfo.xml")
  endif()
endif()
