# Project helpers shared by every area.

# Headers are included as "<folder>/<header>.h" (folder as in the repository), but no target
# sees the whole repository: qz_include_folder gives a target an include directory of its
# own that holds only a link named after its folder. A library passes that directory on to
# what links it, so a source sees its own folder and the libraries it links, and an include
# of anything else does not compile.
function(qz_include_folder target scope folder)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  set(root ${CMAKE_BINARY_DIR}/include/${id})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The source folder being configured, relative to the repository.
function(qz_current_folder out)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# qz_library(NAME [SHARED] [FOLDER DIR] SOURCES ... [LIBS ...]) — a library of the folder DIR
# (default: the folder being configured); what links it sees DIR's headers and those of LIBS.
function(qz_library name)
  cmake_parse_arguments(A "SHARED" "FOLDER" "SOURCES;LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  if(NOT A_FOLDER)
    qz_current_folder(A_FOLDER)
  endif()
  qz_include_folder(${name} PUBLIC ${A_FOLDER})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# qz_test(NAME SOURCES ... [LIBS ...] [TEST_PROPERTIES ...]) — a GoogleTest binary, each test its
# own CTest case (with those properties).
function(qz_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;TEST_PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test code is most of the build and little of the running time: built unoptimised it
  # compiles in half the time, while the code it tests keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -O0)
  # "test_support/x.h" and "<folder>/x.h" from tests/, and "tests/<folder>/x.h"
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  qz_include_folder(${name} PRIVATE tests)
  target_compile_definitions(${name} PRIVATE
    QZ_FIXTURES_DIR="${QZ_FIXTURES_DIR}"
    QZ_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QZ_FIXTURES_DIR=${QZ_FIXTURES_DIR}" ${A_TEST_PROPERTIES})
endfunction()

# qz_bench(NAME SOURCES ... [LIBS ...]) — a Google Benchmark binary.
function(qz_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  qz_current_folder(folder)
  qz_include_folder(${name} PRIVATE ${folder})
  target_compile_definitions(${name} PRIVATE QZ_FIXTURES_DIR="${QZ_FIXTURES_DIR}")
endfunction()

# qz_fuzz(NAME SOURCES ... [LIBS ...]) — a fuzz target defining LLVMFuzzerTestOneInput.
# With QZ_FUZZ it is a libFuzzer binary; otherwise it is built with a small driver that
# runs the target over the files and folders named on its command line, and a CTest
# case runs it over its seed folder fuzz/<area>/corpus/<NAME> when that exists.
function(qz_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qz_current_folder(folder)
  qz_include_folder(${name} PRIVATE ${folder})
  # the helpers under fuzz/ that every target may use (fuzz/fuzz_files.h)
  qz_include_folder(${name} PRIVATE fuzz)
  if(QZ_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/driver_main.cpp)
    if(QZ_TESTS AND A_SEEDS)
      add_test(NAME ${name}.seeds COMMAND ${name} ${A_SEEDS})
    endif()
  endif()
endfunction()

# qz_viewer_plugin(NAME SOURCES ... [LIBS ...]) — a viewer library "NAME.so" built from
# the control template; only its exports are visible.
function(qz_viewer_plugin name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  target_link_libraries(${name} PRIVATE qz_viewer_framework ${A_LIBS})
  qz_current_folder(folder)
  qz_include_folder(${name} PUBLIC ${folder})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  add_dependencies(qz_main ${name})
endfunction()

# qz_runtime_name(VAR TARGET) — the name under which the system loads an imported shared
# library ("libtiff.so.6"), for a library opened by name when it is first needed.
function(qz_runtime_name out target)
  get_target_property(location ${target} LOCATION)
  file(REAL_PATH "${location}" file)
  get_filename_component(name "${file}" NAME)
  string(REGEX MATCH "^lib[^.]+\\.so\\.[0-9]+" soname "${name}")
  if(NOT soname)
    message(FATAL_ERROR "cannot tell the run-time name of ${file}")
  endif()
  set(${out} ${soname} PARENT_SCOPE)
endfunction()
