# Values shown by `plimo-cli --version`, read once at configure time.
find_package(Git QUIET)
set(PLIMO_GIT_BRANCH "unknown")
set(PLIMO_GIT_COMMIT "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _branch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _branch_result)
  if(_branch_result EQUAL 0 AND _branch)
    set(PLIMO_GIT_BRANCH "${_branch}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _commit
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _commit_result)
  if(_commit_result EQUAL 0 AND _commit)
    set(PLIMO_GIT_COMMIT "${_commit}")
  endif()
endif()
set(PLIMO_BUILD_ENV
  "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}, CMake ${CMAKE_VERSION}, ${CMAKE_BUILD_TYPE}")
