# One static library per subsystem directory: tessaly_library(<name> [LIBS <public deps>...]
# [EXCLUDE <file names>...] [ONLY <file names>...]) builds every .cpp/.c of the calling directory except
# main.cpp (and the excluded files; with ONLY, just the files named) into tessaly_<name>. File names are
# regular expressions, so one directory can build two libraries.
# The whole system links every subsystem library as one group (tessaly_all); the machine's own libraries
# (tessaly_machine) link on their own.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE;ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(x ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${x}$")
  endforeach()
  if(ARG_ONLY)
    set(only "")
    foreach(x ${ARG_ONLY})
      set(kept ${sources})
      list(FILTER kept INCLUDE REGEX "/${x}$")
      list(APPEND only ${kept})
    endforeach()
    set(sources ${only})
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(tessaly_${name} STATIC ${sources})
  target_include_directories(tessaly_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tessaly_${name} PUBLIC Threads::Threads fmt::fmt ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY TESSALY_LIBS tessaly_${name})
endfunction()

function(tessaly_finish_libraries)
  # The machine: core, the GPU, the devices and the CD-ROM drive call one another (the bus, the clock,
  # interrupts and DMA tie them together) and reach nothing above them but through the host hooks; below
  # them lie only the platform layer and the base library's process services. Core includes no header of
  # the three above it: it calls the entry points it declares in core/device_ports.h, which they implement,
  # directly, so core's objects need theirs at link time as theirs need core's. They link as one cycle of
  # static libraries.
  set(machine tessaly_core tessaly_gpu tessaly_devices tessaly_cdrom)
  foreach(a ${machine})
    foreach(b ${machine})
      if(NOT a STREQUAL b)
        target_link_libraries(${a} PUBLIC ${b})
      endif()
    endforeach()
    target_link_libraries(${a} PUBLIC tessaly_platform tessaly_base)
    set_property(TARGET ${a} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  endforeach()
  add_library(tessaly_machine INTERFACE)
  target_link_libraries(tessaly_machine INTERFACE ${machine})

  get_property(libs GLOBAL PROPERTY TESSALY_LIBS)
  add_library(tessaly_all INTERFACE)
  target_include_directories(tessaly_all INTERFACE ${CMAKE_SOURCE_DIR}/src)
  string(REPLACE ";" "," group "${libs}")
  target_link_libraries(tessaly_all INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
  # A program of the whole system gets the host's hooks installed before main (frontend/program_install)
  # and the built-in mod plugins registered (mods/mod_builtin_plugins).
  target_link_options(tessaly_all INTERFACE "LINKER:--undefined=tessaly_host_hooks_anchor"
                      "LINKER:--undefined=tessaly_builtin_plugins_anchor")
endfunction()

# Test executable per directory: tessaly_tests(<name> [DIR <dir>] [LIBS ...]) builds <dir>/*_test.cpp
# (default: the calling directory) into test_<name>. Every TEST runs in its own process, so module state
# starts fresh in each, with its own working directory under the build tree.
# With MACHINE the executable links the machine's libraries only (tessaly_machine), not the whole system:
# what the machine asks of the host comes from the hooks' defaults or the test's own fakes. With FAKE_NETPLAY
# it links the whole system with a fake netplay front (tests/CMakeLists.txt), for suites that fake netplay.
# EXECUTOR names a program that runs each test (and the listing of the tests) with the test's command line
# as its arguments.
function(tessaly_tests name)
  cmake_parse_arguments(ARG "MACHINE;FAKE_NETPLAY" "DIR;EXECUTOR" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources} ${ARG_SOURCES})
  if(ARG_MACHINE)
    set(system tessaly_machine)
  elseif(ARG_FAKE_NETPLAY)
    set(system tessaly_all_fake_netplay)
  else()
    set(system tessaly_all)
  endif()
  target_link_libraries(test_${name} PRIVATE ${system} tessaly_test_common GTest::gtest GTest::gmock
                        GTest::gtest_main ${ARG_LIBS})
  if(ARG_EXECUTOR)
    set_target_properties(test_${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_EXECUTOR})
  endif()
  set(workdir ${CMAKE_BINARY_DIR}/test-work/${name})
  file(MAKE_DIRECTORY ${workdir})
  gtest_discover_tests(test_${name} WORKING_DIRECTORY ${workdir} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT
                       # One variable only: this CMake splits a list value into separate properties.
                       # The trees' paths reach the tests as compile definitions of tessaly_test_common.
                       SDL_AUDIODRIVER=dummy
                       # ctest -L selects the tests of one program ("ctest -L ^test_launcher").
                       LABELS test_${name})
endfunction()
