# Flags every target shares.
add_library(trelliq_common_cfg INTERFACE)
target_compile_options(trelliq_common_cfg INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string's own inlined copies as overlapping at -O3
  # (GCC bug 105329), a false alarm that would stop every optimised build.
  target_compile_options(trelliq_common_cfg INTERFACE -Wno-restrict)
endif()
if(TRELLIQ_WERROR)
  target_compile_options(trelliq_common_cfg INTERFACE -Werror)
endif()
target_include_directories(trelliq_common_cfg INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(trelliq_common_cfg INTERFACE
  TRELLIQ_VERSION="${PROJECT_VERSION}"
  TRELLIQ_SHARE_DIR="${CMAKE_INSTALL_FULL_DATADIR}/trelliq")

if(TRELLIQ_SANITIZE STREQUAL "address")
  target_compile_options(trelliq_common_cfg INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(trelliq_common_cfg INTERFACE -fsanitize=address,undefined)
elseif(TRELLIQ_SANITIZE STREQUAL "thread")
  target_compile_options(trelliq_common_cfg INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(trelliq_common_cfg INTERFACE -fsanitize=thread)
elseif(NOT TRELLIQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TRELLIQ_SANITIZE must be '', 'address' or 'thread'")
endif()

# trelliq_library(<name> DEPS <targets...>): one library per folder, built from
# every .cc file of the calling folder, so that several people can add files
# without touching the folder's CMakeLists.txt.
function(trelliq_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC trelliq_common_cfg ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A folder whose code is all in headers so far.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE trelliq_common_cfg ${ARG_DEPS})
  endif()
endfunction()

# trelliq_test(<name> SOURCES ... DEPS ... [LABELS ...]): a GoogleTest program
# whose cases ctest lists one by one.
function(trelliq_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE trelliq_common_cfg ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if("threaded" IN_LIST ARG_LABELS)
    # The ThreadSanitizer build makes only these.
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${name})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    # A list value must reach set_tests_properties as one argument.
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${TRELLIQ_RUNTIME_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# trelliq_qt_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s]): a Qt Test
# program, run as one ctest test on the offscreen platform so that it needs
# no display.
function(trelliq_qt_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE trelliq_common_cfg ${ARG_DEPS} Qt6::Test)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${TRELLIQ_RUNTIME_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    if("threaded" IN_LIST ARG_LABELS)
      if(NOT TARGET threaded_tests)
        add_custom_target(threaded_tests)
      endif()
      add_dependencies(threaded_tests ${name})
    endif()
  endif()
endfunction()
