# Helpers shared by the folder CMakeLists files.

# dovrane_library(<target> DIRS <folder>... [DEPS <target>...] [PUBLIC_DEPS <target>...])
# One static library from every .cpp in the given folders (relative to the source root).
function(dovrane_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;PUBLIC_DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
endfunction()

# dovrane_test_programs(<label> <target>...)
# The targets that the tests of a label run (programs, the plug-in files and shims they load): the
# target "dovrane_tests_<label>" builds them all, so that a checking build (a sanitizer's) builds only
# what its steps run. A test whose program is left out fails as not built.
function(dovrane_test_programs label)
  set_property(GLOBAL APPEND PROPERTY DOVRANE_TEST_LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY DOVRANE_TEST_PROGRAMS_${label} ${ARGN})
endfunction()

# dovrane_test_label_targets()
# Makes the targets "dovrane_tests_<label>", once every folder has named its programs.
function(dovrane_test_label_targets)
  get_property(labels GLOBAL PROPERTY DOVRANE_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(programs GLOBAL PROPERTY DOVRANE_TEST_PROGRAMS_${label})
    list(REMOVE_DUPLICATES programs)
    add_custom_target(dovrane_tests_${label})
    add_dependencies(dovrane_tests_${label} ${programs})
  endforeach()
endfunction()

# dovrane_test_folder(<name> LIBS <target>... [LABELS <label>...] [TIMEOUT <seconds>] [SOURCES_GLOB <pattern>])
# One GoogleTest program from every .cpp in the calling folder; each test becomes a CTest test.
# Every test is labelled "unit" unless LABELS says otherwise, and is stopped after 300 seconds unless
# TIMEOUT says otherwise.
function(dovrane_test_folder name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${sources})
  foreach(label ${ARG_LABELS})
    dovrane_test_programs(${label} ${name})
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    DOVRANE_PYTHON="${DOVRANE_PYTHON}"
    DOVRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DOVRANE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # The labels pass through three rounds of list splitting on their way to the test properties
  # (gtest_discover_tests, the generated include file, the discovery script): each ";" is escaped
  # so that a list of labels arrives as one value.
  string(REPEAT "\\" 7 escape)
  string(REPLACE ";" "${escape};" labels "${ARG_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# dovrane_hostsim_script_test(NAME <test> SCRIPT <file.hss> [PLUGIN <target>])
# One CTest test that runs a host simulator script with a plug-in (Dovrane_LNX unless PLUGIN says
# otherwise) in a sandbox of its own under the calling folder's build folder; relative paths in the
# script are read from the calling source folder.
function(dovrane_hostsim_script_test)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT;PLUGIN" "" ${ARGN})
  if(NOT ARG_PLUGIN)
    set(ARG_PLUGIN Dovrane_LNX)
  endif()
  get_filename_component(script_name ${ARG_SCRIPT} NAME_WE)
  set(sandbox ${CMAKE_CURRENT_BINARY_DIR}/sandbox-${script_name})
  add_test(NAME ${ARG_NAME}
           COMMAND ${CMAKE_COMMAND} -E env HOME=${sandbox} XDG_DATA_HOME=${sandbox}/data
                   XDG_CONFIG_HOME=${sandbox}/config XDG_RUNTIME_DIR=${sandbox}/run TMPDIR=${sandbox}/tmp
                   $<TARGET_FILE:hostsim> --plugin $<TARGET_FILE:${ARG_PLUGIN}> run ${ARG_SCRIPT}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS unit TIMEOUT 120)
  dovrane_test_programs(unit hostsim ${ARG_PLUGIN})
endfunction()

# dovrane_test_precompiled_headers()
# The GoogleTest and standard headers that nearly every test source includes, compiled once per build
# tree and used by every test program (reading them was most of a test source's compile time). Called
# once every test folder is added: the test programs are the executables under tests/ that link
# GoogleTest. They are compiled with the same options as the precompiled headers' own target; where
# the compiler finds the precompiled file unfit, it reads the headers as usual.
function(dovrane_test_precompiled_headers)
  set(source ${CMAKE_BINARY_DIR}/dovrane_test_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of the test programs.\n")
  add_library(dovrane_test_headers OBJECT ${source})
  # Like the test programs' own sources: position-independent as an executable's, not a library's.
  set_target_properties(dovrane_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(dovrane_test_headers PRIVATE -fPIE)
  target_link_libraries(dovrane_test_headers PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(dovrane_test_headers PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdlib> <filesystem> <fstream> <functional>
    <string> <thread> <vector>)

  get_property(folders DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  list(FILTER folders INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND "GTest::gtest" IN_LIST libraries)
        target_precompile_headers(${target} REUSE_FROM dovrane_test_headers)
      endif()
    endforeach()
  endwhile()
endfunction()
