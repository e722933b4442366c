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

# Adds one QtTest executable as a CTest test. Every test gets a private temporary
# folder of its own through KESTROVANE_ROOT so nothing is written outside it.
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
    target_link_libraries(${target} PRIVATE kestrovane_core kestrovane_testsupport Qt6::Test kestrovane_options)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_TO_CONSOLE=1"
        TIMEOUT 300)
endfunction()

# Ninja's automoc step re-runs only when a file it parsed before changes, so a
# header with Q_OBJECT added to a globbed target would go without its moc code.
# When the target's file list differs from the last configure, the step's
# stamp is removed and the step runs again.
function(kestrovane_refresh_automoc target sources)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    set(previous "")
    if(EXISTS ${list_file})
        file(READ ${list_file} previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
        file(WRITE ${list_file} "${sources}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()
