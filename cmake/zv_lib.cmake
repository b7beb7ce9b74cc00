# zv_add_lib(name DEPS a b ...): one library per source folder; sources are
# picked up from the folder (recursively) so that adding a file needs no
# CMake edit. A folder without sources yields an interface library.
function(zv_add_lib name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    # Every library with code: the whole-project link test and the
    # duplicate-symbol check walk this list.
    set_property(GLOBAL APPEND PROPERTY ZV_STATIC_LIBS ${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zv_add_test_dir(name DIR d DEPS ...): one GoogleTest executable per tests/ folder.
function(zv_add_test_dir name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zv_test_support GTest::gtest GTest::gtest_main m)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  zv_test_code_flags(${name})
  target_compile_definitions(${name} PRIVATE ZV_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Under the sanitizers (and in CI's plain build, ZV_TEST_CODE_O0) the tests'
# own code is built without optimisation: it compiles about four times faster
# (most of a test build is test code), the checks see every access it makes,
# and the library under test keeps the flags of its release build. Float
# results do not depend on the level (SSE arithmetic, no contraction, no
# fast-math).
function(zv_test_code_flags name)
  if(ZV_SANITIZE OR ZV_TEST_CODE_O0)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()
