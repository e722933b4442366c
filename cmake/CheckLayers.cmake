# Checks that every project #include of SOURCE_DIR goes down the layer order:
#
#   base < log < db < {phone, model} < users < ami < campaigns < {dialer, cdr} < web < shell
#
# A folder may include its own files and those of the layers below it, never
# those of a layer above or of a sibling of the same rank. A file's layer is the
# first component of its path below SOURCE_DIR (ami/client/x.h is in "ami");
# main.cpp, at the top, may include anything.
#
#   cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(ranks base=0 log=1 db=2 phone=3 model=3 users=4 ami=5 campaigns=6 dialer=7 cdr=7 web=8 shell=9)
foreach(entry ${ranks})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 name)
    list(GET pair 1 rank)
    set(rank_${name} ${rank})
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT files)
set(violations 0)
foreach(file ${files})
    string(REGEX MATCH "^[^/]+" layer ${file})
    if(file STREQUAL layer)
        continue()   # main.cpp and other top-level files
    endif()
    if(NOT DEFINED rank_${layer})
        message(SEND_ERROR "${file}: folder '${layer}' has no place in the layer order")
        math(EXPR violations "${violations} + 1")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
        if(NOT included MATCHES "/")
            continue()   # a file of the same folder
        endif()
        string(REGEX MATCH "^[^/]+" target ${included})
        if(target STREQUAL layer OR NOT DEFINED rank_${target})
            continue()   # its own layer, or not a project folder (Qt, system)
        endif()
        if(NOT rank_${target} LESS rank_${layer})
            message(SEND_ERROR "${file}: includes ${included}: '${layer}' may not use '${target}'")
            math(EXPR violations "${violations} + 1")
        endif()
    endforeach()
endforeach()
if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) break the layer order")
endif()
list(LENGTH files count)
message(STATUS "Layer order kept by ${count} files")
