# The OpenGL renderer's part of tessaly_render: SDL2 for the context and entry points, the system OpenGL
# library for the 1.1 calls, and the shader sources embedded at build time.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
file(GLOB gl_shader_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/gl_*.vert
     ${CMAKE_CURRENT_SOURCE_DIR}/shaders/gl_*.frag)
set(gl_shader_header ${CMAKE_CURRENT_BINARY_DIR}/render/gl_shader_sources.h)
add_custom_command(OUTPUT ${gl_shader_header}
                   COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_SOURCE_DIR}/shaders -DOUT=${gl_shader_header}
                           -P ${CMAKE_SOURCE_DIR}/cmake/EmbedGlShaders.cmake
                   DEPENDS ${gl_shader_sources} ${CMAKE_SOURCE_DIR}/cmake/EmbedGlShaders.cmake
                   COMMENT "Embedding the OpenGL shader sources" VERBATIM)
target_sources(tessaly_render PRIVATE ${gl_shader_header})
target_include_directories(tessaly_render PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(tessaly_render PUBLIC SDL2::SDL2 OpenGL::GL)
