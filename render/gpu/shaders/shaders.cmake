# The compositor's programs are assembled from shared GLSL pieces at configure
# time (qsb has no include path), then compiled by qsb into SPIR-V and GLSL.
set(vantrel_shader_src ${CMAKE_CURRENT_LIST_DIR})
set(vantrel_shader_out ${CMAKE_CURRENT_BINARY_DIR}/gpu_shaders)
file(MAKE_DIRECTORY ${vantrel_shader_out})

# vantrel_assemble_shader(<output file> DEFINES <name=value>... PIECES <file>...)
function(vantrel_assemble_shader out_name)
  cmake_parse_arguments(ARG "" "" "DEFINES;PIECES" ${ARGN})
  set(text "#version 450\n")
  foreach(def ${ARG_DEFINES})
    string(REPLACE "=" " " def "${def}")
    string(APPEND text "#define ${def}\n")
  endforeach()
  foreach(piece ${ARG_PIECES})
    file(READ ${vantrel_shader_src}/${piece} body)
    string(APPEND text "// ---- ${piece}\n${body}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vantrel_shader_src}/${piece})
  endforeach()
  file(CONFIGURE OUTPUT ${vantrel_shader_out}/${out_name} CONTENT "${text}" @ONLY)
  set(vantrel_assembled_shaders ${vantrel_assembled_shaders} ${vantrel_shader_out}/${out_name}
      PARENT_SCOPE)
endfunction()

set(vantrel_assembled_shaders)
set(program_pieces colour.glsl program_uniforms.glsl specialise.glsl masks.glsl composite_io.glsl composite_layers.glsl)
set(post_pieces colour.glsl output_post_uniforms.glsl masks.glsl post_common.glsl)
vantrel_assemble_shader(fullscreen_texture.vert DEFINES Y_SIGN=-1.0 PIECES fullscreen.vert)
vantrel_assemble_shader(fullscreen_window_yup.vert DEFINES Y_SIGN=1.0 PIECES fullscreen.vert)
vantrel_assemble_shader(composite.frag PIECES ${program_pieces} composite_main.glsl)
vantrel_assemble_shader(composite_encode.frag DEFINES ENCODE_SRGB_OUTPUT=1
  PIECES ${program_pieces} composite_main.glsl)
vantrel_assemble_shader(clip_fade_source.frag PIECES ${program_pieces} clip_fade_source_main.glsl)
vantrel_assemble_shader(output_post.frag PIECES ${post_pieces} output_post_main.glsl)
vantrel_assemble_shader(output_post_encode.frag DEFINES ENCODE_SRGB_OUTPUT=1
  PIECES ${post_pieces} output_post_main.glsl)
vantrel_assemble_shader(output_copy.frag PIECES colour.glsl output_copy_main.glsl)
vantrel_assemble_shader(output_copy_encode.frag DEFINES ENCODE_SRGB_OUTPUT=1
  PIECES colour.glsl output_copy_main.glsl)
vantrel_assemble_shader(bright_pass.frag PIECES ${post_pieces} bright_pass_main.glsl)
vantrel_assemble_shader(mip_triangle.vert PIECES mip_triangle.vert)
vantrel_assemble_shader(mip_kind0.frag PIECES mip_kind0.frag)
vantrel_assemble_shader(mip_kind1.frag PIECES mip_kind1.frag)
vantrel_assemble_shader(mip_kind2.frag PIECES colour.glsl mip_kind2.frag)
vantrel_assemble_shader(plane_copy.frag PIECES plane_copy.frag)
vantrel_assemble_shader(mesh_warp.vert PIECES mesh_warp.vert)
vantrel_assemble_shader(mesh_warp.frag PIECES mesh_warp.frag)
vantrel_assemble_shader(overlay.frag PIECES colour.glsl overlay_main.glsl)
vantrel_assemble_shader(overlay_encode.frag DEFINES ENCODE_SRGB_OUTPUT=1 PIECES colour.glsl overlay_main.glsl)

# vantrel_add_compositor_shaders(<target>)
function(vantrel_add_compositor_shaders target)
  qt_add_shaders(${target} "vantrel_compositor_shaders"
    PREFIX "/vantrel/gpu"
    GLSL "300es,330"
    NOHLSL NOMSL
    BASE ${vantrel_shader_out}
    FILES ${vantrel_assembled_shaders})
  # The composite source, specialised and compiled at run time on software rasterizers.
  qt_add_resources(${target} "vantrel_compositor_sources"
    PREFIX "/vantrel/gpu/src"
    BASE ${vantrel_shader_out}
    FILES ${vantrel_shader_out}/composite.frag ${vantrel_shader_out}/composite_encode.frag)
endfunction()
