# Built-in shaders: renderer/shaders/*.vert|*.frag and the particle programs in
# renderer/shaders/particles/ compiled to SPIR-V with glslangValidator at
# build time and embedded as C arrays (generated/shaders/<name>_spv.h, array <name>_spv).
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

# velmoradin_compile_spirv(<out-var> <output-dir> <header|spv> <sources...>)
function(velmoradin_compile_spirv out_var output_dir kind)
  set(outputs)
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME_WE)
    # Files a shader may #include sit beside it.
    get_filename_component(source_dir ${source} DIRECTORY)
    file(GLOB includes ${source_dir}/*.glsl)
    # Compute programs target SPIR-V 1.5: for 1.6 glslang states the work-group size with
    # LocalSizeId, which needs the maintenance4 feature the renderer does not enable.
    set(target vulkan1.3)
    if(source MATCHES "\\.comp$")
      set(target vulkan1.2)
    endif()
    if(kind STREQUAL "header")
      set(output ${output_dir}/${name}_spv.h)
      set(args -V --target-env ${target} --vn ${name}_spv -o ${output} ${source})
    else()
      get_filename_component(file ${source} NAME)
      set(output ${output_dir}/${file}.spv)
      set(args -V --target-env ${target} -o ${output} ${source})
    endif()
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${GLSLANG_VALIDATOR} ${args}
      DEPENDS ${source} ${includes}
      COMMENT "Compiling shader ${source}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

file(GLOB VELMORADIN_SHADER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/renderer/shaders/*.vert ${CMAKE_SOURCE_DIR}/renderer/shaders/*.frag
  ${CMAKE_SOURCE_DIR}/renderer/shaders/particles/*.comp ${CMAKE_SOURCE_DIR}/renderer/shaders/particles/*.vert
  ${CMAKE_SOURCE_DIR}/renderer/shaders/particles/*.frag)
velmoradin_compile_spirv(VELMORADIN_SHADER_HEADERS ${CMAKE_BINARY_DIR}/generated/shaders header ${VELMORADIN_SHADER_SOURCES})
add_custom_target(velmoradin_shaders DEPENDS ${VELMORADIN_SHADER_HEADERS})

# Lighting shaders: SPIR-V files, not embedded; an application that draws lit renderables
# puts them under /rom/shaders/ (see README).
file(GLOB VELMORADIN_LIGHTING_SHADER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/renderer/shaders/lighting/*.vert ${CMAKE_SOURCE_DIR}/renderer/shaders/lighting/*.frag)
set(VELMORADIN_LIGHTING_SHADER_DIR ${CMAKE_BINARY_DIR}/shaders)
velmoradin_compile_spirv(VELMORADIN_LIGHTING_SPV ${VELMORADIN_LIGHTING_SHADER_DIR} spv ${VELMORADIN_LIGHTING_SHADER_SOURCES})
add_custom_target(velmoradin_lighting_shaders ALL DEPENDS ${VELMORADIN_LIGHTING_SPV})
