# Shared warning flags and small helpers for the component CMakeLists.

# The tool tests/support/list_exports.sh reads a shared library's exports with: nm for an ELF
# library, objdump for a DLL's export table.
if(WIN32)
  set(TW_EXPORT_LISTER ${CMAKE_OBJDUMP})
else()
  find_program(TW_NM nm REQUIRED)
  set(TW_EXPORT_LISTER ${TW_NM})
endif()

function(tw_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>)
    if(TW_WERROR)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
    # In a unity build every source is included into the batch's file, so GCC takes a class of
    # one source that holds a type of that source's anonymous namespace for one of a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TW_UNITY_BUILD)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    # GCC 12 reports false -Wrestrict overlaps inside std::string appends (GCC bug 105329) and
    # false -Wmaybe-uninitialized on std::optional<std::string>, more so with the sanitizers on.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict -Wno-maybe-uninitialized>)
    endif()
  endif()
endfunction()

# tw_component(<target> SOURCES ... DEPS ...)
# A static component library with include/ as its public header root.
function(tw_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tw_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY TW_COMPONENT_TARGETS ${target})
endfunction()

# The time limit of a test that names none, in seconds.
set(TW_TEST_TIMEOUT 600 CACHE STRING "Default time limit of a test, in seconds")

# tw_test(<name> SOURCES ... DEPS ... LABELS ...)
# One GoogleTest executable registered as one ctest entry.
function(tw_test name)
  if(NOT TW_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  tw_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_property(GLOBAL PROPERTY TW_TEST_PROGRAM_${name} ${name})
  set_property(GLOBAL PROPERTY TW_TEST_ARGS_${name} "")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${TW_TEST_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# The main of the programs that hold several test files (tests/support/test_main.cpp), compiled
# once per tree.
function(tw_test_main_library)
  if(TARGET tw_test_main)
    return()
  endif()
  add_library(tw_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(tw_test_main PUBLIC GTest::gtest GTest::gmock)
  tw_warnings(tw_test_main)
endfunction()

# tw_test_files(<prefix> FILES ... DEPS ... [INCLUDES ...] [E2E])
# Registers each test file <dir>/<base>.cpp as the ctest entry <prefix>_<base>, labelled by its
# name: a file ending in _pg_test.cpp pg, _redis_test.cpp redis, anything else unit (with E2E:
# e2e, and "e2e;pg" for _pg_test.cpp).
# With TW_TEST_PROGRAM_PER_FILE off (the default), the files share one program, <prefix>_tests,
# which each entry runs with --tw_test_file=<base>.cpp: one link instead of one per file, and
# each file's tests still run in a process of their own, selected by the file that defines them.
# A file that replaces the global operator new (itself or through heap_watch.hpp) would replace
# it for every file of such a program: it keeps a program of its own, <prefix>_<base>, as every
# file has with TW_TEST_PROGRAM_PER_FILE on. tw_test_program_of() names the program of an entry.
function(tw_test_files prefix)
  if(NOT TW_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "E2E" "" "FILES;DEPS;INCLUDES" ${ARGN})
  set(shared_files)
  foreach(t IN LISTS ARG_FILES)
    get_filename_component(base ${t} NAME_WE)
    set(name ${prefix}_${base})
    if(ARG_E2E)
      set(label e2e)
      if(base MATCHES "_pg_test$")
        set(label "e2e;pg")
      endif()
    else()
      set(label unit)
      if(base MATCHES "_pg_test$")
        set(label pg)
      elseif(base MATCHES "_redis_test$")
        set(label redis)
      endif()
    endif()
    set(own_program ${TW_TEST_PROGRAM_PER_FILE})
    if(NOT own_program)
      file(READ ${t} text)
      if(text MATCHES "operator new|heap_watch\\.hpp")
        set(own_program ON)
      endif()
    endif()
    if(own_program)
      tw_test(${name} SOURCES ${t} DEPS ${ARG_DEPS} LABELS ${label})
      target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    else()
      list(APPEND shared_files ${t})
      add_test(NAME ${name} COMMAND ${prefix}_tests --tw_test_file=${base}.cpp)
      set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${TW_TEST_TIMEOUT})
      set_property(GLOBAL PROPERTY TW_TEST_PROGRAM_${name} ${prefix}_tests)
      set_property(GLOBAL PROPERTY TW_TEST_ARGS_${name} --tw_test_file=${base}.cpp)
    endif()
  endforeach()
  if(shared_files)
    tw_test_main_library()
    add_executable(${prefix}_tests ${shared_files})
    target_link_libraries(${prefix}_tests PRIVATE ${ARG_DEPS} tw_test_main)
    target_include_directories(${prefix}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                                                       ${ARG_INCLUDES})
    tw_warnings(${prefix}_tests)
    # Test files are not batched: each declares its helpers freely, and many say testing::
    # inside namespace tw, which a support header's tw::...::testing in the same batch would
    # capture.
    set_target_properties(${prefix}_tests PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()

# tw_test_program_of(<test> <variable>)
# The program that the ctest entry <test> of tw_test or tw_test_files runs, for what concerns the
# program (compile definitions, more sources, dependencies).
function(tw_test_program_of name out)
  get_property(program GLOBAL PROPERTY TW_TEST_PROGRAM_${name})
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# The locales in which the Windows build runs the tests of the system's messages once more: Wine
# takes a program's language and ANSI code page from LANG and LC_ALL (scripts/install-deps.sh
# --windows generates them). French has a code page of one byte per character, Japanese of two.
set(TW_WINE_LOCALES fr_FR.UTF-8 ja_JP.UTF-8)

# tw_add_test_in_locales(<name> LABELS ... TIMEOUT <seconds> COMMAND ...)
# On Windows, registers COMMAND as a test once for each of TW_WINE_LOCALES, named
# <name>_<language>_<territory> and run in that locale; in COMMAND, "<locale>" stands for that
# <language>_<territory> (for a working directory of each run's own). Does nothing elsewhere.
function(tw_add_test_in_locales name)
  if(NOT TW_TESTS OR NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;COMMAND" ${ARGN})
  foreach(locale IN LISTS TW_WINE_LOCALES)
    string(REGEX REPLACE "\\..*$" "" suffix ${locale})
    string(REPLACE "<locale>" ${suffix} command "${ARG_COMMAND}")
    add_test(NAME ${name}_${suffix} COMMAND ${command})
    set_tests_properties(${name}_${suffix} PROPERTIES LABELS "${ARG_LABELS}"
                         TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "LANG=${locale};LC_ALL=${locale}")
  endforeach()
endfunction()

# tw_test_in_locales(<test>)
# The test program <test> of tw_test once more in each of TW_WINE_LOCALES (Windows only), with
# its labels and time limit.
function(tw_test_in_locales name)
  if(NOT TW_TESTS OR NOT WIN32)
    return()
  endif()
  get_test_property(${name} LABELS labels)
  get_test_property(${name} TIMEOUT timeout)
  get_property(program GLOBAL PROPERTY TW_TEST_PROGRAM_${name})
  get_property(args GLOBAL PROPERTY TW_TEST_ARGS_${name})
  tw_add_test_in_locales(${name} LABELS ${labels} TIMEOUT ${timeout} COMMAND ${program} ${args})
endfunction()

# tw_glob_component(<target> DEPS ... PRIVATE_DEPS ... TEST_DEPS ...)
# A component whose sources are src/*.cpp (recursively) and whose tests are tests/*_test.cpp, each
# file one ctest entry <target>_<file> (see tw_test_files). Adding a file needs no edit here.
function(tw_glob_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  tw_component(${target} SOURCES ${srcs} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  tw_test_files(${target} FILES ${tests} DEPS ${target} ${ARG_TEST_DEPS}
                INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()

# tw_shared_library(<target> SOURCES ... DEPS ...)
# A shared library built from the static components whose only exported symbols are the C
# functions named tw_* and marked TW_EXPORT in its own SOURCES. Symbols of the static archives it
# links (SQLite, the components) are made local with --exclude-libs,ALL, so the exported
# functions must be defined in SOURCES, not in a component; a version script makes every other
# symbol local as well. A host that loads its own SQLite or OpenSSL never binds to ours.
function(tw_shared_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${target} PRIVATE TW_BUILDING_SHARED)
  tw_warnings(${target})
  if(WIN32)
    # <target>.dll and its import library <target>.lib, the names a Windows host links to
    # (MSVC's link takes the .lib; MinGW's ld finds it for -l<target>). Only what is marked
    # __declspec(dllexport) is exported.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${script} "{\n  global: tw_*;\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL"
                                          "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
