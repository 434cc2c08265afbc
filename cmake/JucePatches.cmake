# JUCE 7.0.5 hangs on, crashes on or reads past some damaged saved states (its XML parser and its VST3
# wrapper's state reading), its LV2 client starts from the defaults instead of a restored state, aborts on
# a damaged state text, offers the parameters only as patch properties (no control ports), refuses hosts
# without bounded block lengths or with 8-byte length options and describes the plug-in imprecisely
# (enumeration values, the sidechain, its class, the editor's features and size), and its VST3 wrapper
# copies each input bus's channel mapping, allocating, on every audio block, calls the host back from
# inside a state restore (which freezes a host that holds a lock across it) and lists an unnamed program.
# Every target compiles the affected module sources from a copy with the fixes applied; the installed
# modules are left untouched. Other JUCE versions build from their own sources.

# Mirrors `source` into `dest` as symbolic links, except the files in `copies` (paths relative to
# `source`), which become real copies that a patch may change. A header reached through a link stays
# the same file to the compiler, so `#pragma once` holds across the copy and the installed modules.
function(_mirl_mirror_with_copies source dest copies)
    file(MAKE_DIRECTORY "${dest}")
    file(GLOB entries RELATIVE "${source}" LIST_DIRECTORIES true "${source}/*")
    foreach(entry IN LISTS entries)
        set(inside ${copies})
        list(FILTER inside INCLUDE REGEX "^${entry}/")
        list(TRANSFORM inside REPLACE "^${entry}/" "")
        if(entry IN_LIST copies)
            file(COPY_FILE "${source}/${entry}" "${dest}/${entry}")
        elseif(inside)
            _mirl_mirror_with_copies("${source}/${entry}" "${dest}/${entry}" "${inside}")
        else()
            file(CREATE_LINK "${source}/${entry}" "${dest}/${entry}" SYMBOLIC)
        endif()
    endforeach()
endfunction()

# Compiles the patched modules of `patch_files` from a patched copy in `MIRL_PATCHED_JUCE_DIR`.
function(_mirl_apply_juce_patches patch_files)
    find_program(MIRL_PATCH_PROGRAM patch REQUIRED)
    set(patched_files)
    set(stamp_text "${JUCE_MODULES_DIR}")
    foreach(patch_file IN LISTS patch_files)
        file(STRINGS "${patch_file}" files REGEX "^\\+\\+\\+ b/")
        list(TRANSFORM files REPLACE "^\\+\\+\\+ b/([^\t]*).*" "\\1")
        list(APPEND patched_files ${files})
        file(SHA256 "${patch_file}" patch_hash)
        string(APPEND stamp_text " ${patch_hash}")
    endforeach()
    list(REMOVE_DUPLICATES patched_files)
    set(patched_modules ${patched_files})
    list(TRANSFORM patched_modules REPLACE "/.*" "")
    list(REMOVE_DUPLICATES patched_modules)

    set(stamp "${MIRL_PATCHED_JUCE_DIR}/.stamp")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous_stamp)
    endif()
    if(NOT previous_stamp STREQUAL stamp_text)
        file(REMOVE_RECURSE "${MIRL_PATCHED_JUCE_DIR}")
        foreach(module IN LISTS patched_modules)
            set(copies ${patched_files})
            list(FILTER copies INCLUDE REGEX "^${module}/")
            list(TRANSFORM copies REPLACE "^${module}/" "")
            _mirl_mirror_with_copies("${JUCE_MODULES_DIR}/${module}" "${MIRL_PATCHED_JUCE_DIR}/${module}" "${copies}")
        endforeach()
        # The sources use CRLF line ends, as do the patches: apply them byte for byte.
        foreach(patch_file IN LISTS patch_files)
            execute_process(
                COMMAND "${MIRL_PATCH_PROGRAM}" --binary --batch --silent -p1 -d "${MIRL_PATCHED_JUCE_DIR}"
                        -i "${patch_file}"
                RESULT_VARIABLE patch_result)
            if(NOT patch_result EQUAL 0)
                message(FATAL_ERROR "Could not apply ${patch_file} to JUCE ${JUCE_VERSION}")
            endif()
        endforeach()
        file(WRITE "${stamp}" "${stamp_text}")
    endif()

    # Every JUCE target that compiles a source of a patched module compiles it from the copy.
    get_property(juce_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    list(FILTER juce_targets INCLUDE REGEX "^juce_")
    foreach(target IN LISTS juce_targets)
        get_target_property(sources ${target} INTERFACE_SOURCES)
        if(NOT sources)
            continue()
        endif()
        foreach(module IN LISTS patched_modules)
            list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${MIRL_PATCHED_JUCE_DIR}/${module}/")
        endforeach()
        set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
    endforeach()
endfunction()

set(MIRL_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")
# The tests that hold a restore of damaged state to "changes nothing, hangs nothing, crashes nothing".
set(mirl_hardening_tests
    "StateTest.UnusableDataChangesNothing (mirl_hosted_tests), StateFuzzer.RunsFromTheCommittedCorpus (-DMIRL_FUZZ=ON)")
# Applied in the order of their names: the real-time and host-notice fixes change the wrapper the
# damaged-state fixes have already changed.
file(GLOB mirl_juce_patches "${CMAKE_CURRENT_LIST_DIR}/juce-${JUCE_VERSION}-*.patch")
if(mirl_juce_patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mirl_juce_patches})
    _mirl_apply_juce_patches("${mirl_juce_patches}")
    foreach(patch IN LISTS mirl_juce_patches)
        get_filename_component(patch_name "${patch}" NAME)
        message(STATUS "JUCE ${JUCE_VERSION}: fixes applied from cmake/${patch_name}")
    endforeach()
else()
    message(WARNING
        "JUCE ${JUCE_VERSION} has no patch (cmake/juce-${JUCE_VERSION}-*.patch): its own XML parser, VST3 "
        "wrapper and LV2 client are compiled unchanged. Only the hardening tests guard the restore of "
        "damaged state now: ${mirl_hardening_tests}. Run them before shipping; if one fails, write the "
        "patch for this version.")
endif()
