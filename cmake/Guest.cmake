# Guest programs: MIPS I code of the project's own, built with the mipsel cross compiler, packed as
# PS-X EXE files, translated by psx_translate and compiled into a test or the program.
#
#   tessaly_guest_program(<name> SOURCES <files...> [FLAGS <flags...>] [DEPENDS <files...>])
#       builds <name>.elf, <name>.exe (PS-X EXE) and <name>.syms (its symbols) in the current binary
#       directory; target guest_<name>. Properties on the target: GUEST_EXE, GUEST_SYMS.
#   tessaly_guest_translation(<target> PROGRAM <name> [PARTS <n>])
#       translates the program and builds the result as the OBJECT library <target>. Linking it into an
#       executable gives that executable the program's game dispatch table.
#   tessaly_translation_from_dir(<target> DIR <directory>)
#       an OBJECT library of every translated source in a directory (an external translator's output).
#   tessaly_link_translation(<executable>)
#       links the program's translation into the executable (see the end of this file).

find_program(TESSALY_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(TESSALY_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(TESSALY_MIPS_NM mipsel-linux-gnu-nm)
if(TESSALY_MIPS_GCC AND TESSALY_MIPS_OBJCOPY AND TESSALY_MIPS_NM)
  set(TESSALY_HAVE_GUEST_TOOLCHAIN ON CACHE INTERNAL "")
else()
  set(TESSALY_HAVE_GUEST_TOOLCHAIN OFF CACHE INTERNAL "")
endif()

set(TESSALY_GUEST_DIR ${CMAKE_SOURCE_DIR}/guest CACHE INTERNAL "")
set(TESSALY_GUEST_LOAD_ADDR 0x80010000 CACHE INTERNAL "")
set(TESSALY_GUEST_STACK_ADDR 0x801FFF00 CACHE INTERNAL "")
set(TESSALY_GUEST_CFLAGS
    -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -EL
    -ffreestanding -fno-builtin -nostdlib -static -no-pie -Wl,--build-id=none
    -O2 -mno-check-zero-division -Wall CACHE INTERNAL "")

function(tessaly_guest_program name)
  cmake_parse_arguments(ARG "" "LINKER_SCRIPT" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${TESSALY_GUEST_DIR}/common/guest.ld)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(srcs "")
  foreach(s ${ARG_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  add_custom_command(OUTPUT ${base}.elf
    COMMAND ${TESSALY_MIPS_GCC} ${TESSALY_GUEST_CFLAGS} ${ARG_FLAGS} -T ${ARG_LINKER_SCRIPT} -o ${base}.elf ${srcs}
    DEPENDS ${srcs} ${ARG_LINKER_SCRIPT} ${TESSALY_GUEST_DIR}/common/guest.h ${ARG_DEPENDS}
    COMMENT "Guest program ${name}" VERBATIM)
  add_custom_command(OUTPUT ${base}.bin ${base}.syms
    COMMAND ${TESSALY_MIPS_OBJCOPY} -O binary ${base}.elf ${base}.bin
    COMMAND sh -c "${TESSALY_MIPS_NM} -n \"$1\" > \"$2\"" sh ${base}.elf ${base}.syms
    DEPENDS ${base}.elf VERBATIM)
  add_custom_command(OUTPUT ${base}.exe
    COMMAND psx_translate pack-exe --bin ${base}.bin --load ${TESSALY_GUEST_LOAD_ADDR}
            --entry ${TESSALY_GUEST_LOAD_ADDR} --stack ${TESSALY_GUEST_STACK_ADDR} --out ${base}.exe
    DEPENDS ${base}.bin psx_translate VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${base}.exe ${base}.syms)
  set_target_properties(guest_${name} PROPERTIES GUEST_EXE ${base}.exe GUEST_SYMS ${base}.syms)
endfunction()

function(tessaly_guest_translation target)
  cmake_parse_arguments(ARG "" "PROGRAM;PARTS" "" ${ARGN})
  if(NOT ARG_PARTS)
    set(ARG_PARTS 1)
  endif()
  get_target_property(exe guest_${ARG_PROGRAM} GUEST_EXE)
  get_target_property(syms guest_${ARG_PROGRAM} GUEST_SYMS)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_src)
  file(MAKE_DIRECTORY ${out})
  set(outputs ${out}/${ARG_PROGRAM}_dispatch.cpp)
  math(EXPR last "${ARG_PARTS} - 1")
  foreach(k RANGE ${last})
    if(k LESS 10)
      set(k "0${k}")
    endif()
    list(APPEND outputs ${out}/${ARG_PROGRAM}_full_${k}.cpp)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND psx_translate game --exe ${exe} --symbols ${syms} --out ${out} --name ${ARG_PROGRAM}
            --parts ${ARG_PARTS}
    DEPENDS psx_translate ${exe} ${syms} guest_${ARG_PROGRAM}
    COMMENT "Translating guest program ${ARG_PROGRAM}" VERBATIM)
  add_library(${target} OBJECT ${outputs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # Generated code is large and regular; warnings about it help nobody.
  target_compile_options(${target} PRIVATE -w)
endfunction()


# BIOS programs: a 512 KiB ROM in the built-in back end's layout (guest/common/bios.ld describes it).
#
#   tessaly_guest_bios(<name> SOURCES <files...> [LINKER_SCRIPT <file>] [OPTIONS <compiler options...>])
#       builds <name>.elf, <name>.rom (524,288 bytes) and <name>.syms in the current binary directory;
#       target guest_<name>. Properties on the target: GUEST_ROM, GUEST_SYMS. The linker script
#       defaults to guest/common/bios.ld.
#   tessaly_bios_translation(<target> PROGRAM <name> [ID <identifier>] [SHELL_ENTRY <addr>]
#                            [DELIVER_EVENT_RET <addr>])
#       translates the ROM into the BIOS back end (OpenBIOS_full.cpp, OpenBIOS_dispatch.cpp) and builds it
#       as the OBJECT library <target>. Linking it into an executable registers the back end
#       OpenBIOS_psx_bios_backend there. The translator's command line is described at the top of
#       tools/psx_translate.cpp:
#         psx_translate bios --rom BIOS.rom --symbols BIOS.syms --out DIR [--name NAME] [--id ID]
#                            [--shell-entry ADDR] [--deliver-event-ret ADDR]

function(tessaly_guest_bios name)
  cmake_parse_arguments(ARG "" "LINKER_SCRIPT" "SOURCES;OPTIONS" ${ARGN})
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${TESSALY_GUEST_DIR}/common/bios.ld)
  endif()
  get_filename_component(ARG_LINKER_SCRIPT ${ARG_LINKER_SCRIPT} ABSOLUTE)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(srcs "")
  foreach(s ${ARG_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  add_custom_command(OUTPUT ${base}.elf
    COMMAND ${TESSALY_MIPS_GCC} ${TESSALY_GUEST_CFLAGS} ${ARG_OPTIONS} -T ${ARG_LINKER_SCRIPT} -o ${base}.elf ${srcs}
    DEPENDS ${srcs} ${ARG_LINKER_SCRIPT} ${TESSALY_GUEST_DIR}/common/guest.h
    COMMENT "Guest BIOS ${name}" VERBATIM)
  add_custom_command(OUTPUT ${base}.rom ${base}.syms
    COMMAND ${TESSALY_MIPS_OBJCOPY} -O binary ${base}.elf ${base}.bin
    COMMAND psx_translate pack-rom --bin ${base}.bin --out ${base}.rom
    COMMAND sh -c "${TESSALY_MIPS_NM} -n \"$1\" > \"$2\"" sh ${base}.elf ${base}.syms
    DEPENDS ${base}.elf psx_translate VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${base}.rom ${base}.syms)
  set_target_properties(guest_${name} PROPERTIES GUEST_ROM ${base}.rom GUEST_SYMS ${base}.syms)
endfunction()

function(tessaly_bios_translation target)
  cmake_parse_arguments(ARG "" "PROGRAM;ID;SHELL_ENTRY;DELIVER_EVENT_RET" "" ${ARGN})
  get_target_property(rom guest_${ARG_PROGRAM} GUEST_ROM)
  get_target_property(syms guest_${ARG_PROGRAM} GUEST_SYMS)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_src)
  file(MAKE_DIRECTORY ${out})
  set(extra "")
  if(ARG_ID)
    list(APPEND extra --id ${ARG_ID})
  endif()
  if(ARG_SHELL_ENTRY)
    list(APPEND extra --shell-entry ${ARG_SHELL_ENTRY})
  endif()
  if(ARG_DELIVER_EVENT_RET)
    list(APPEND extra --deliver-event-ret ${ARG_DELIVER_EVENT_RET})
  endif()
  set(outputs ${out}/OpenBIOS_full.cpp ${out}/OpenBIOS_dispatch.cpp)
  add_custom_command(OUTPUT ${outputs}
    COMMAND psx_translate bios --rom ${rom} --symbols ${syms} --out ${out} ${extra}
    DEPENDS psx_translate ${rom} ${syms} guest_${ARG_PROGRAM}
    COMMENT "Translating guest BIOS ${ARG_PROGRAM}" VERBATIM)
  add_library(${target} OBJECT ${outputs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -w)
endfunction()

function(tessaly_translation_from_dir target)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.cc ${ARG_DIR}/*.c)
  if(NOT srcs)
    message(FATAL_ERROR "TESSALY_GENERATED_DIR ${ARG_DIR} holds no translated sources")
  endif()
  add_library(${target} OBJECT ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${ARG_DIR})
  target_compile_options(${target} PRIVATE -w)
endfunction()

# The translation the program runs. With TESSALY_GENERATED_DIR set at configure time, every translated
# source in that directory (an external translator's game and BIOS output) is compiled in. Otherwise the
# project's own stand-in translation is: the guest BIOS program "bios" (guest/bios, built with
# tessaly_guest_bios) as the BIOS back end and, when there is one, the guest program named by
# TESSALY_STANDIN_GAME (built with tessaly_guest_program; the end-to-end scene by default) as the game.
# Without either the program still builds and runs no translated code of that kind.
function(tessaly_link_translation exe)
  get_property(done GLOBAL PROPERTY TESSALY_TRANSLATION_DONE)
  if(NOT done)
    set(parts "")
    if(TESSALY_GENERATED_DIR)
      tessaly_translation_from_dir(tessaly_translation_generated DIR ${TESSALY_GENERATED_DIR})
      list(APPEND parts tessaly_translation_generated)
    else()
      if(TARGET guest_bios)
        tessaly_bios_translation(tessaly_translation_bios PROGRAM bios)
        list(APPEND parts tessaly_translation_bios)
      endif()
      if(TESSALY_STANDIN_GAME AND TARGET guest_${TESSALY_STANDIN_GAME})
        tessaly_guest_translation(tessaly_translation_game PROGRAM ${TESSALY_STANDIN_GAME})
        list(APPEND parts tessaly_translation_game)
      endif()
    endif()
    set_property(GLOBAL PROPERTY TESSALY_TRANSLATION_PARTS ${parts})
    set_property(GLOBAL PROPERTY TESSALY_TRANSLATION_DONE ON)
  endif()
  get_property(parts GLOBAL PROPERTY TESSALY_TRANSLATION_PARTS)
  foreach(p ${parts})
    target_sources(${exe} PRIVATE $<TARGET_OBJECTS:${p}>)
  endforeach()
endfunction()
