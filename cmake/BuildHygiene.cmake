# JUCE's module sources are compiled inside our targets but are the framework's code: they build without
# warnings. Everything else in our targets is ours and builds with warnings as errors. Applied once all
# folders are added, to every target they define, so a new target or folder needs nothing of its own; a
# target may opt out of warnings as errors with the target property MIRL_WARNINGS_AS_ERRORS set to OFF.

option(MIRL_WARNINGS_AS_ERRORS "Build our own code with warnings as errors" ON)

function(_mirl_directories_below directory out)
    set(result "${directory}")
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _mirl_directories_below("${subdirectory}" below)
        list(APPEND result ${below})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(mirl_apply_build_hygiene)
    get_property(juce_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    list(FILTER juce_targets INCLUDE REGEX "^juce_")
    set(juce_sources)
    foreach(target IN LISTS juce_targets)
        get_target_property(sources ${target} INTERFACE_SOURCES)
        if(sources)
            list(APPEND juce_sources ${sources})
        endif()
    endforeach()

    _mirl_directories_below("${CMAKE_SOURCE_DIR}" directories)
    foreach(directory IN LISTS directories)
        set_source_files_properties(${juce_sources} DIRECTORY "${directory}" PROPERTIES COMPILE_OPTIONS -w)
        if(NOT MIRL_WARNINGS_AS_ERRORS)
            continue()
        endif()
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(opted ${target} MIRL_WARNINGS_AS_ERRORS)
            if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
               AND NOT opted STREQUAL "OFF")
                target_compile_options(${target} PRIVATE -Werror)
            endif()
        endforeach()
    endforeach()
endfunction()
