# One static library per subsystem directory: tessaly_library(<name> [LIBS <public deps>...]
# [EXCLUDE <file names>...] [ONLY <file names>...]) builds every .cpp/.c of the calling directory except
# main.cpp (and the excluded files; with ONLY, just the files named) into tessaly_<name>. File names are
# regular expressions, so one directory can build two libraries.
# Each library links those of the layers below it; the whole system (tessaly_all) is the top library, and the
# machine's own libraries (tessaly_machine) link on their own.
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
  # Every library links the libraries of the layers below it, bottom to top as the README's layout lists
  # them, and nothing above: a library's undefined references are resolved by lower libraries only. The
  # libraries of one layer (separated by commas) link one another as one cycle of static libraries:
  # the machine's (core, the GPU, the devices and the CD-ROM drive call one another: the bus, the clock,
  # interrupts and DMA tie them together, and core calls the entry points it declares in
  # core/device_ports.h, which the others implement) and the launcher's core and screens. Above netplay,
  # the netplay front is the fake one for a program whose TESSALY_FAKE_NETPLAY property is set
  # (tests/CMakeLists.txt).
  set(layers platform base "core,gpu,devices,cdrom" config render state net netplay netplay_front mods overlay
      "launcher,launcher_ui" launcher_runtime_menu frontend debug program)
  set(fake_front "$<BOOL:$<TARGET_PROPERTY:TESSALY_FAKE_NETPLAY>>")
  get_property(libs GLOBAL PROPERTY TESSALY_LIBS)
  set(below "")
  foreach(layer ${layers})
    string(REPLACE "," ";" names "${layer}")
    set(here "")
    foreach(name ${names})
      if(TARGET tessaly_${name})
        list(APPEND here tessaly_${name})
      endif()
    endforeach()
    list(LENGTH here count)
    foreach(lib ${here})
      list(REMOVE_ITEM libs ${lib})
      target_link_libraries(${lib} PUBLIC ${below})
      foreach(other ${here})
        if(NOT other STREQUAL lib)
          target_link_libraries(${lib} PUBLIC ${other})
        endif()
      endforeach()
      set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY ${count})
    endforeach()
    foreach(lib ${here})
      if(lib STREQUAL "tessaly_netplay_front")
        list(APPEND below "$<IF:${fake_front},tessaly_test_fake_netplay,tessaly_netplay_front>")
      else()
        list(APPEND below ${lib})
      endif()
    endforeach()
  endforeach()
  if(libs)
    message(FATAL_ERROR "libraries in no layer of tessaly_finish_libraries: ${libs}")
  endif()
  add_library(tessaly_machine INTERFACE)
  target_link_libraries(tessaly_machine INTERFACE tessaly_core tessaly_gpu tessaly_devices tessaly_cdrom)

  # The whole system: the top library, which links all the others.
  add_library(tessaly_all INTERFACE)
  target_include_directories(tessaly_all INTERFACE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tessaly_all INTERFACE tessaly_program)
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
  if(ARG_FAKE_NETPLAY)
    set_target_properties(test_${name} PROPERTIES TESSALY_FAKE_NETPLAY ON)
  endif()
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
