# Install rules. `cmake --install BUILD --prefix P` puts the program in P/bin, its manual page
# in P/share/man/man1, the completions where bash-completion, zsh and fish look for them, and
# the data sources with their licences in P/share/doc/plimo. The library, its headers and a
# CMake package config (find_package(plimo), target plimo::plimo) are installed only with
# -DPLIMO_INSTALL_LIBRARY=ON.
#
# Components: `program` is what the Debian package holds, `development` the library.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS plimo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PLIMO_DOCS_DIR}/plimo-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${PLIMO_DOCS_DIR}/plimo-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME plimo-cli
  COMPONENT program)
install(FILES ${PLIMO_DOCS_DIR}/_plimo-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT program)
install(FILES ${PLIMO_DOCS_DIR}/plimo-cli.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/data/SOURCES.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plimo COMPONENT program)

# Shared modules of our own that the program opens with dlopen at run time. The program looks
# for them in ../lib/plimo/ beside its own directory, so this stays lib/plimo under the prefix
# whatever CMAKE_INSTALL_LIBDIR says (lib/x86_64-linux-gnu on Debian would not be found).
# The Debian package picks up the libraries the module links through dpkg-shlibdeps.
set(PLIMO_INSTALL_MODULEDIR lib/plimo)
install(TARGETS plimo_media LIBRARY DESTINATION ${PLIMO_INSTALL_MODULEDIR} COMPONENT program)

if(PLIMO_INSTALL_LIBRARY)
  set(_plimo_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/plimo)
  install(TARGETS plimo ${PLIMO_LAYERS} EXPORT plimoTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  # Headers keep their folders: a user includes "store/database.hpp" as the program does.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/libplimo/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/plimo COMPONENT development
    FILES_MATCHING PATTERN "*.hpp")
  install(EXPORT plimoTargets NAMESPACE plimo:: DESTINATION ${_plimo_config_dir}
    COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/plimoConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/plimoConfig.cmake INSTALL_DESTINATION ${_plimo_config_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/plimoConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plimoConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/plimoConfigVersion.cmake
    DESTINATION ${_plimo_config_dir} COMPONENT development)
endif()
