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
# without optimisation and with line tables only for debug information
# (backtraces and gdb's stepping keep their file and line): the library they
# test keeps the build's, and their own compile time drops by half. They share one precompiled header (made by the
# target kestrovane_test_pch with these same settings), so the settings the Qt
# headers read must not vary between tests: QtTest's test-data folders, which
# Qt defines per folder and no test uses (QFINDTESTDATA), are not defined at
# all. That also keeps the checkout's folders off every compile command.
get_target_property(qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(SOURCE|BUILD)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${qt_test_definitions}")
function(kestrovane_test_settings target)
    target_link_libraries(${target} PRIVATE kestrovane_core kestrovane_testsupport Qt6::Test kestrovane_options)
    target_compile_options(${target} PRIVATE -O0 $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endfunction()

# Moc runs on each test file alone: a test's classes are in its one file,
# which ends with #include "<name>.moc". Automoc would scan the program, run a
# tool process of its own and compile an empty unit with the precompiled
# header (some 200 MB).
function(kestrovane_test_moc program source)
    get_filename_component(name ${source} NAME_WE)
    set(moc_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_moc/${name}.moc)
    qt6_generate_moc(${CMAKE_CURRENT_SOURCE_DIR}/${source} ${moc_file} TARGET ${program})
    target_sources(${program} PRIVATE ${moc_file})
    set_source_files_properties(${source} TARGET_DIRECTORY ${program} PROPERTIES OBJECT_DEPENDS ${moc_file})
endfunction()

# The test program of the current folder: tests_<folder below tests/, / as _>
# (tests/web/services/crm gives tests_web_services_crm).
function(kestrovane_test_program variable)
    file(RELATIVE_PATH reldir ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${reldir}")
    set(${variable} tests_${prefix} PARENT_SCOPE)
endfunction()

# Adds the test file `source` of the current folder to the folder's test
# program and makes its class a CTest test of its own, <folder>_<name>
# (tests/web/tst_webserver.cpp is web_tst_webserver, run as `tests_web
# tst_webserver`), labelled with its folder below tests/ (ami/client gives the
# labels "ami" and "ami/client"). Hash order is fixed (QT_HASH_SEED=0) unless
# a test varies it on purpose; every test gets a private temporary folder of
# its own through KESTROVANE_ROOT so nothing is written outside it.
#
# One program per folder, its files compiled eight to a unit (parsing the
# precompiled header once per unit, and linking once per folder), is most of
# what keeps the test build small: each test file puts its own names in a
# namespace named after the file, and registers its class with
# KESTROVANE_TEST_MAIN (support/testmain.h) where a program of its own would
# have used QTEST_MAIN. A file with compile settings of its own is compiled
# alone.
function(kestrovane_add_test source)
    get_filename_component(name ${source} NAME_WE)
    file(RELATIVE_PATH reldir ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${reldir}")
    kestrovane_test_program(program)
    if(NOT TARGET ${program})
        add_executable(${program})
        kestrovane_test_settings(${program})
        target_link_libraries(${program} PRIVATE kestrovane_testmain)
        set_target_properties(${program} PROPERTIES AUTOMOC OFF)
        target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}_moc)
        # Deferred arguments are read when the call runs: the name goes in as text.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL kestrovane_finish_test_program ${program})")
    endif()
    target_sources(${program} PRIVATE ${source})
    kestrovane_test_moc(${program} ${source})
    set(test ${prefix}_${name})
    add_test(NAME ${test} COMMAND ${program} ${name})
    string(REGEX MATCH "^[^/]+" top "${reldir}")
    set(labels ${top})
    if(NOT reldir STREQUAL top)
        list(APPEND labels ${reldir})
    endif()
    set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1;QT_HASH_SEED=0"
        LABELS "${labels}"
        TIMEOUT 300)
endfunction()

# Run at the end of the folder's CMakeLists.txt, once all its tests are listed.
function(kestrovane_finish_test_program program)
    kestrovane_unity_build(${program} 8 ${CMAKE_SOURCE_DIR}/tests)
    target_precompile_headers(${program} REUSE_FROM kestrovane_test_pch)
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
    add_executable(${target} ${source} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/testmain.cpp)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Test kestrovane_options)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    add_test(NAME ${target} COMMAND ${target} ${name})
    set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1;QT_HASH_SEED=0;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
        TIMEOUT 300)
endfunction()

# Debug information stays in .dwo files beside the objects, so the many test
# programs link without copying it (gdb still finds it); lld (else gold) links
# in a fraction of ld's time. What
# debug information the programs keep (line tables, addresses, name indexes) is
# compressed: each test program takes a third of the disk it would, and a whole
# build fits a small machine's disk.
target_compile_options(kestrovane_options INTERFACE $<$<CONFIG:RelWithDebInfo,Debug>:-gsplit-dwarf>)
find_program(KESTROVANE_LLD ld.lld)
if(KESTROVANE_LLD)
    target_link_options(kestrovane_options INTERFACE -fuse-ld=lld -Wl,--compress-debug-sections=zlib)
else()
    target_link_options(kestrovane_options INTERFACE -fuse-ld=gold -Wl,--compress-debug-sections=zlib)
endif()

# Objects must not depend on where the checkout is, or ccache cannot share them
# between checkouts (see scripts/setup). Debug information names the build
# folder "." (sources as ../src/..., the .dwo files below it): gdb finds all of
# it when started in the build folder, or after `cd <build folder>` in gdb.
# The precompiled headers are named by their file name, found on this include
# path, so the generated header that includes them holds no absolute path; and
# with -fpch-preprocess ccache can check a unit that uses one by preprocessing it
# when its command line differs between checkouts.
target_compile_options(kestrovane_options INTERFACE
    $<$<CONFIG:RelWithDebInfo,Debug>:-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.>
    -fpch-preprocess)
target_include_directories(kestrovane_options INTERFACE ${CMAKE_SOURCE_DIR}/cmake)

# Compiles the target's .cpp files BATCH to a unit (parsing the Qt headers once
# per unit instead of once per file). Like CMake's UNITY_BUILD, in the same
# order and batches, but each unit includes its sources by their path below
# BASE, a folder on the target's include path ("base/clock.cpp"), where CMake
# writes absolute paths that make every unit differ between checkouts. Sources
# with compile settings of their own are compiled alone. Call it once all the
# target's sources are listed.
function(kestrovane_unity_build target batch base)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(unit_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
    set(units "")
    set(content "")
    set(count 0)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE ${source})
            set(source ${target_dir}/${source})
        endif()
        set(own_settings FALSE)
        foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                         SKIP_UNITY_BUILD_INCLUSION)
            get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
            if(value)
                set(own_settings TRUE)
            endif()
        endforeach()
        if(own_settings)
            continue()
        endif()
        file(RELATIVE_PATH relative ${base} ${source})
        string(APPEND content "#include \"${relative}\"\n")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
        math(EXPR count "${count} + 1")
        list(LENGTH units index)
        if(count EQUAL batch)
            file(CONFIGURE OUTPUT ${unit_dir}/unit_${index}.cpp CONTENT "${content}" @ONLY)
            list(APPEND units ${unit_dir}/unit_${index}.cpp)
            set(content "")
            set(count 0)
        endif()
    endforeach()
    if(count GREATER 0)
        list(LENGTH units index)
        file(CONFIGURE OUTPUT ${unit_dir}/unit_${index}.cpp CONTENT "${content}" @ONLY)
        list(APPEND units ${unit_dir}/unit_${index}.cpp)
    endif()
    set_source_files_properties(${units} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${units})
endfunction()
