# One static library per subsystem directory: tessaly_library(<name> [LIBS <public deps>...])
# builds every .cpp/.c of the calling directory except main.cpp into tessaly_<name>.
# All subsystem libraries are then linked as one group (tessaly_all): the machine's devices call each other.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(tessaly_${name} STATIC ${sources})
  target_include_directories(tessaly_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tessaly_${name} PUBLIC Threads::Threads fmt::fmt ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY TESSALY_LIBS tessaly_${name})
endfunction()

function(tessaly_finish_libraries)
  get_property(libs GLOBAL PROPERTY TESSALY_LIBS)
  add_library(tessaly_all INTERFACE)
  target_include_directories(tessaly_all INTERFACE ${CMAKE_SOURCE_DIR}/src)
  string(REPLACE ";" "," group "${libs}")
  target_link_libraries(tessaly_all INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
endfunction()

# Test executable per directory: tessaly_tests(<name> [DIR <dir>] [LIBS ...]) builds <dir>/*_test.cpp
# (default: the calling directory) into test_<name>. Every TEST runs in its own process, so module state
# starts fresh in each, with its own working directory under the build tree.
function(tessaly_tests name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE tessaly_all tessaly_test_common GTest::gtest GTest::gmock
                        GTest::gtest_main ${ARG_LIBS})
  set(workdir ${CMAKE_BINARY_DIR}/test-work/${name})
  file(MAKE_DIRECTORY ${workdir})
  gtest_discover_tests(test_${name} WORKING_DIRECTORY ${workdir} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT
                       # One variable only: this CMake splits a list value into separate properties.
                       # The trees' paths reach the tests as compile definitions of tessaly_test_common.
                       SDL_AUDIODRIVER=dummy)
endfunction()
