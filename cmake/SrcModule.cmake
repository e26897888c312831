# Helpers that place the package's shared libraries and extension modules.
#
# Libraries live at the package root (src/); a module at src/<sub>/<name>.so finds them through
# RUNPATH $ORIGIN/.., a top-level module through $ORIGIN. The same layout is used in place and in the wheel.

set(SRC_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/src")

function(_src_output_dir target reldir)
  if(SRC_INPLACE)
    set(out "${SRC_PACKAGE_DIR}")
    if(NOT reldir STREQUAL "")
      set(out "${SRC_PACKAGE_DIR}/${reldir}")
    endif()
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${out}"
      LIBRARY_OUTPUT_DIRECTORY_RELEASE "${out}"
      LIBRARY_OUTPUT_DIRECTORY_DEBUG "${out}"
      LIBRARY_OUTPUT_DIRECTORY_RELWITHDEBINFO "${out}")
  endif()
endfunction()

# Warnings on for our own code; SRC_WERROR (CI) makes each one an error.
option(SRC_WERROR "Treat compiler warnings in the package's own code as errors" OFF)
function(src_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(SRC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A shared library of the package (libnanobind, libsrc_core, libsrc_bind): at the package root.
function(src_place_library target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  _src_output_dir(${target} "")
  if(NOT SRC_INPLACE)
    install(TARGETS ${target} LIBRARY DESTINATION src)
  endif()
endfunction()

# src_add_module(<dotted.name> SOURCES <files...> [LIBS <targets...>])
# Builds the extension module <dotted.name> (e.g. src.sram.cindral) from its binding sources.
function(src_add_module dotted)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "." ";" parts "${dotted}")
  list(GET parts 0 top)
  if(NOT top STREQUAL "src")
    message(FATAL_ERROR "module ${dotted} is not inside the package src")
  endif()
  list(POP_BACK parts name)
  list(REMOVE_AT parts 0)
  list(JOIN parts "/" reldir)
  string(REPLACE "." "_" target "${dotted}")

  nanobind_add_module(${target} NB_SHARED NOSTRIP ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE src_bind src_core ${ARG_LIBS})
  src_warnings(${target})
  if(reldir STREQUAL "")
    set(rpath "$ORIGIN")
    set(dest "src")
  else()
    set(rpath "$ORIGIN/..")
    set(dest "src/${reldir}")
  endif()
  string(REPLACE "/" ";" depth "${reldir}")
  list(LENGTH depth ndepth)
  if(ndepth GREATER 1)
    message(FATAL_ERROR "module ${dotted}: only one level of subpackages is supported")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  _src_output_dir(${target} "${reldir}")
  if(NOT SRC_INPLACE)
    install(TARGETS ${target} LIBRARY DESTINATION "${dest}")
  endif()
endfunction()
