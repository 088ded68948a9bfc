# The data sets of data/ embedded in the library (its layer `plimo_places`). At build time a host tool turns the
# place table into a prebuilt search index and the country and zone country tables into C++
# initialisers; the index and the time-zone table are then pulled into the library with the
# assembler's .incbin.
# The program reads no data file and parses nothing at run time.
#
# Included from libplimo/CMakeLists.txt after the layer `plimo_places` is defined. The tool is built
# with the project's compiler and run on the build machine, so this suits native builds.

set(PLIMO_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(_plimo_embedded ${CMAKE_CURRENT_BINARY_DIR}/embedded)
file(MAKE_DIRECTORY ${_plimo_embedded})

add_executable(plimo_build_place_index ${PROJECT_SOURCE_DIR}/tools/build_place_index.cpp)
target_include_directories(plimo_build_place_index PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
plimo_warnings(plimo_build_place_index)

set(PLIMO_PLACE_INDEX ${_plimo_embedded}/place_index.bin)
set(PLIMO_TIME_ZONE_TABLE ${PLIMO_DATA_DIR}/timezones.tzq)
add_custom_command(
  OUTPUT ${PLIMO_PLACE_INDEX} ${_plimo_embedded}/countries.inc
    ${_plimo_embedded}/zone_countries.inc
  COMMAND plimo_build_place_index
    ${PLIMO_DATA_DIR}/places.csv ${PLIMO_DATA_DIR}/countries.csv
    ${PLIMO_DATA_DIR}/zone_countries.csv
    ${PLIMO_PLACE_INDEX} ${_plimo_embedded}/countries.inc ${_plimo_embedded}/zone_countries.inc
  DEPENDS plimo_build_place_index ${PLIMO_DATA_DIR}/places.csv ${PLIMO_DATA_DIR}/countries.csv
    ${PLIMO_DATA_DIR}/zone_countries.csv
  COMMENT "Building the place index from data/places.csv"
  VERBATIM)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/places/embedded_data.cpp.in
  ${_plimo_embedded}/embedded_data.cpp @ONLY)
set_source_files_properties(${_plimo_embedded}/embedded_data.cpp PROPERTIES
  OBJECT_DEPENDS "${PLIMO_PLACE_INDEX};${PLIMO_TIME_ZONE_TABLE}")
target_sources(plimo_places PRIVATE ${_plimo_embedded}/embedded_data.cpp
  ${_plimo_embedded}/countries.inc ${_plimo_embedded}/zone_countries.inc)
target_include_directories(plimo_places PRIVATE ${_plimo_embedded})
