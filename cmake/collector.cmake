# Helpers every module's CMakeLists.txt uses, so that warnings and test registration stay uniform.

function(collector_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(COLLECTOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# collector_library(NAME SOURCES a.cpp ... DEPS lib ...): static library collector_NAME whose headers
# are included as "NAME/header.h" from src/.
function(collector_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(collector_${name} STATIC ${ARG_SOURCES})
  collector_warnings(collector_${name})
  target_include_directories(collector_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(collector_${name} PUBLIC ${ARG_DEPS})
endfunction()

# collector_test(NAME SOURCES a_test.cpp ... DEPS lib ...): a GoogleTest program registered with CTest,
# its tests labelled "unit"; the program is listed in the global property COLLECTOR_UNIT_TESTS (the
# sanitizer build compiles those).
function(collector_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  collector_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS unit)
  set_property(GLOBAL APPEND PROPERTY COLLECTOR_UNIT_TESTS ${name})
endfunction()

# collector_c_string(OUT value): `value` as a C string literal (quotes and backslashes escaped), for
# build settings written into generated headers.
function(collector_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
