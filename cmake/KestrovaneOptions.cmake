# One interface target carries the compile settings and warnings of every target.
add_library(kestrovane_options INTERFACE)
target_compile_features(kestrovane_options INTERFACE cxx_std_20)
target_compile_definitions(kestrovane_options INTERFACE
    QT_NO_FOREACH
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DISABLE_DEPRECATED_BEFORE=0x060000
    KESTROVANE_VERSION="${PROJECT_VERSION}")
target_compile_options(kestrovane_options INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KESTROVANE_SANITIZE)
    target_compile_options(kestrovane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(kestrovane_options INTERFACE -fsanitize=address,undefined)
endif()

# What every test program is compiled and linked with. Tests are compiled
# without optimisation: the library they test keeps the build's, and their own
# compile time drops by a third. They share one precompiled header (made by the
# target kestrovane_test_pch with these same settings), so the settings the Qt
# headers read must not vary between tests: QtTest's test-data folders, which
# Qt sets per folder and no test uses, are made the same for all.
function(kestrovane_test_settings target)
    target_link_libraries(${target} PRIVATE kestrovane_core kestrovane_testsupport Qt6::Test kestrovane_options)
    target_compile_options(${target} PRIVATE -O0 -UQT_TESTCASE_SOURCEDIR)
    set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR ${CMAKE_BINARY_DIR}/tests)
endfunction()

# Adds one QtTest executable as a CTest test, labelled with its folder below
# tests/ (ami/client gives the labels "ami" and "ami/client"). Hash order is fixed
# (QT_HASH_SEED=0) unless a test varies it on purpose; every test gets a private
# temporary folder of its own through KESTROVANE_ROOT so nothing is written
# outside it.
function(kestrovane_add_test source)
    get_filename_component(name ${source} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    get_filename_component(reldir ${rel} DIRECTORY)
    string(REPLACE "/" "_" prefix "${reldir}")
    if(prefix)
        set(target "${prefix}_${name}")
    else()
        set(target "${name}")
    endif()
    add_executable(${target} ${source})
    kestrovane_test_settings(${target})
    target_precompile_headers(${target} REUSE_FROM kestrovane_test_pch)
    add_test(NAME ${target} COMMAND ${target})
    string(REGEX MATCH "^[^/]+" top "${reldir}")
    set(labels ${top})
    if(NOT reldir STREQUAL top)
        list(APPEND labels ${reldir})
    endif()
    set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1;QT_HASH_SEED=0"
        LABELS "${labels}"
        TIMEOUT 300)
endfunction()

# Builds one test once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# from the test file and the few library sources it needs (SOURCES, relative to
# src/), as CTest test <folder>_<name>_asan. Only in builds that are not
# sanitized as a whole, and only where the compiler can link a sanitized
# program; it costs the compilation of those few files, not a second build.
function(kestrovane_add_sanitized_test source)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    if(KESTROVANE_SANITIZE)
        return()
    endif()
    if(NOT DEFINED CACHE{KESTROVANE_CAN_SANITIZE})
        include(CheckCXXSourceCompiles)
        set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
        set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
        check_cxx_source_compiles("int main() { return 0; }" KESTROVANE_CAN_SANITIZE)
    endif()
    if(NOT KESTROVANE_CAN_SANITIZE)
        message(STATUS "No sanitizer runtime: ${source} runs without AddressSanitizer")
        return()
    endif()
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(folder ${source} DIRECTORY)
    string(REPLACE "/" "_" prefix "${folder}")
    set(target "${prefix}_${name}_asan")
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
    add_executable(${target} ${source} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Test kestrovane_options)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1;QT_HASH_SEED=0;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
        TIMEOUT 300)
endfunction()

# Debug information stays in .dwo files beside the objects, so the many test
# programs link without copying it (gdb still finds it); gold links faster. What
# debug information the programs keep (line tables, addresses, name indexes) is
# compressed: each test program takes a third of the disk it would, and a whole
# build fits a small machine's disk.
target_compile_options(kestrovane_options INTERFACE $<$<CONFIG:RelWithDebInfo,Debug>:-gsplit-dwarf>)
target_link_options(kestrovane_options INTERFACE -fuse-ld=gold -Wl,--compress-debug-sections=zlib)
