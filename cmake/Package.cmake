# The Debian package, built by `cpack -G DEB` in a release build (scripts/package does it). It
# holds the `program` component of the install rules. dpkg-shlibdeps computes the libraries it
# depends on; gexiv2 is opened with dlopen, where dpkg-shlibdeps cannot see it, so it is named
# here. ffmpeg, which makes the video thumbnails, is recommended.

set(PLIMO_MAINTAINER "${PLIMO_AUTHORS} <plimo@plimo.invalid>" CACHE STRING
  "Maintainer field of the Debian package (\"Name <address>\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simple image manager for the terminal")
set(CPACK_PACKAGE_CONTACT "${PLIMO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the program's component, in one package, even when the library is installed as well.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLIMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PLIMO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen on first use as well: libavformat and libavutil for the video containers
# that have no reader of their own, chafa for pictures in the terminal, ICU for lower-casing
# text beyond ASCII. The zone files of tzdata
# give a video's local time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgexiv2-2 (>= 0.14), libavformat59, libavutil57, libchafa0 (>= 1.12), libicu72, tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
# The long description; CPack puts the summary line above it and indents it for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "plimo-cli keeps one SQLite catalogue of a user's photos, videos and GPS
tracks. It scans named collections (directories) incrementally, reads dates,
positions, sizes and durations from the files, turns positions into places
offline, renders small AVIF thumbnails, and offers a keyboard-driven browser
with a folder tree and a search over the catalogue.

It never changes the media files.")

include(CPack)
