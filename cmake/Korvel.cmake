# Helpers shared by the folders' CMakeLists.

# korvel_generate(<var> SCRIPT <script> INPUTS <file>... OUTPUTS <name>... [ARGS <arg>...])
# A build step for generated sources: runs
#   python3 <script> --out-dir <dir> [ARGS] <inputs>
# where <dir> is ${CMAKE_CURRENT_BINARY_DIR}/generated, whenever the script or
# an input changes.  The script writes each of OUTPUTS (file names, which may
# hold a subfolder) into <dir>; <var> receives their full paths, to be passed
# to korvel_library(... GENERATED ${<var>}).  Script and inputs are relative
# to the calling folder and committed; the outputs live only in the build tree.
function(korvel_generate var)
  cmake_parse_arguments(K "" "SCRIPT" "INPUTS;OUTPUTS;ARGS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(outs)
  foreach(o ${K_OUTPUTS})
    list(APPEND outs ${dir}/${o})
  endforeach()
  set(ins)
  foreach(i ${K_INPUTS})
    list(APPEND ins ${CMAKE_CURRENT_SOURCE_DIR}/${i})
  endforeach()
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${K_SCRIPT})
  add_custom_command(OUTPUT ${outs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${Python3_EXECUTABLE} ${script} --out-dir ${dir} ${K_ARGS} ${ins}
    DEPENDS ${script} ${ins}
    COMMENT "Generating ${K_OUTPUTS}"
    VERBATIM)
  set(${var} ${outs} PARENT_SCOPE)
endfunction()

# korvel_library(<name> DIRS <dir>... [LIBS <lib>...] [INCLUDE <dir>...]
#                [GENERATED <file>...])
# A static library of every .cpp/.c file in the given folders (relative to
# the calling folder), plus the generated files of korvel_generate (whose
# folder goes on the include path).  Every library is recorded so that the
# fuzz targets can link whatever exists.
function(korvel_library name)
  cmake_parse_arguments(K "" "" "DIRS;LIBS;INCLUDE;GENERATED" ${ARGN})
  set(srcs)
  foreach(d ${K_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  list(APPEND srcs ${K_GENERATED})
  if(NOT srcs)
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
  endif()
  foreach(inc ${K_INCLUDE})
    target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${inc})
  endforeach()
  if(K_GENERATED)
    target_include_directories(${name} ${scope} ${CMAKE_CURRENT_BINARY_DIR}/generated)
  endif()
  target_link_libraries(${name} ${scope} korvel_config ${K_LIBS})
  set_property(GLOBAL APPEND PROPERTY KORVEL_LIBS ${name})
endfunction()

# korvel_program(<name> SOURCES <file>... LIBS <lib>...)
# A program lands in build/bin/ under its own name.
function(korvel_program name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_config ${K_LIBS})
  if(K_DEFINES)
    target_compile_definitions(${name} PRIVATE ${K_DEFINES})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# korvel_gtest(<name> SOURCES <file>... LIBS <lib>...)
# A GoogleTest executable whose tests are registered one by one with ctest.
function(korvel_gtest name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT K_SOURCES)
    return()
  endif()
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_config ${K_LIBS} builders GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE
    KORVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    KORVEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# korvel_without_sanitizer(<target>)
# Builds a target without the sanitizer options of the sanitizer and fuzz
# trees (for test programs that read their own debug information: the
# sanitizer runtime links objects whose DWARF the backtrace reader does not
# read; and for the fuzz engine, whose own code must not count as the
# target's coverage).
function(korvel_without_sanitizer name)
  get_target_property(opts ${name} COMPILE_OPTIONS)
  if(opts)
    list(FILTER opts EXCLUDE REGEX "sanitize")
    set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
  set_target_properties(${name} PROPERTIES LINK_OPTIONS "")
endfunction()
