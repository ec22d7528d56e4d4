include_guard(GLOBAL)
include(GoogleTest)

# Real arithmetic (numeric.h): the x87's long double where the compiler has it
# (x86-64), or SoftReal, the same arithmetic in software, with
# VELMORA_SOFT_REAL=ON; that is the default, and the only choice, elsewhere
# (aarch64: long double is a 128-bit quad there).
function(velmora_choose_real)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("
    #include <limits>
    static_assert(std::numeric_limits<long double>::digits == 64);
    int main() { return 0; }" VELMORA_HAS_64BIT_SIGNIFICAND)
  if(VELMORA_HAS_64BIT_SIGNIFICAND)
    option(VELMORA_SOFT_REAL "Real arithmetic in software instead of the x87's long double" OFF)
  else()
    option(VELMORA_SOFT_REAL "Real arithmetic in software instead of the x87's long double" ON)
    if(NOT VELMORA_SOFT_REAL)
      message(FATAL_ERROR "This compiler's long double is not the x87 format with its 64-bit significand: "
                          "configure with -DVELMORA_SOFT_REAL=ON (the software Real).")
    endif()
  endif()
  if(VELMORA_SOFT_REAL)
    message(STATUS "Real arithmetic: software (SoftReal)")
  else()
    message(STATUS "Real arithmetic: x87 long double")
  endif()
endfunction()

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual)
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmora_add_gtest(<name> SOURCES ... LIBS ... [FIXTURE <fixture>] [RUN_SERIAL]): a GoogleTest
# program registered with CTest; with FIXTURE, each of its tests needs that CTest fixture;
# with RUN_SERIAL, each runs alone (tests that keep time with the clock).
function(velmora_add_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  velmora_warnings(${name})
  target_compile_definitions(${name} PRIVATE VELMORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # One variable only: discovered tests split a list of them apart.
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_FIXTURE)
    list(APPEND properties FIXTURES_REQUIRED ${ARG_FIXTURE})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# velmora_use_test_locales(<target>): the target's tests run under the C-library
# locales that the test make_locales builds (tests/test_locales.h).
function(velmora_use_test_locales target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE VELMORA_LOCALE_DIR="${VELMORA_LOCALE_DIR}")
endfunction()

# velmora_add_qtest(<name> SOURCES ... LIBS ... [FIXTURE <fixture>]): a Qt Test program run on
# the offscreen platform; with FIXTURE, it needs that CTest fixture.
function(velmora_add_qtest name)
  cmake_parse_arguments(ARG "" "FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  velmora_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_FIXTURE)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ARG_FIXTURE})
  endif()
  target_compile_definitions(${name} PRIVATE VELMORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# velmora_add_benchmark(<name> SOURCES ... LIBS ...)
function(velmora_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  velmora_warnings(${name})
endfunction()
