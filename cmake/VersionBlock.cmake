# A program's version block: the target carries its file version as a property,
# and a generated header gives it to the code as kFileVersion. The text, with any
# further entries ("Name=value"), also sits in its own section of the program
# file, where tools can read it.
function(trivelt_version_block target)
    cmake_parse_arguments(ARG "" "FILE_VERSION" "ENTRIES" ${ARGN})
    set_property(TARGET ${target} PROPERTY TRIVELT_FILE_VERSION ${ARG_FILE_VERSION})
    set(FILE_VERSION ${ARG_FILE_VERSION})
    set(VERSION_BLOCK "FileVersion=${ARG_FILE_VERSION}")
    foreach(entry IN LISTS ARG_ENTRIES)
        string(APPEND VERSION_BLOCK "\\n${entry}")
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_block.h.in ${dir}/version_block.h @ONLY)
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
