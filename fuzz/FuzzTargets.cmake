# The fuzz targets, shared by the libFuzzer build (fuzz/) and the regression replay of the
# ordinary build (tests/fuzz_regressions/).
#
# Every fuzz/<name>_fuzzer.cpp is one target <name>: its LLVMFuzzerTestOneInput is linked
# either with libFuzzer or with a main that feeds it files. A target that needs more than the
# library's subsystems names its extra sources in FATSIFT_FUZZ_SOURCES_<name> and its extra
# link targets in FATSIFT_FUZZ_LINK_<name>. Host pieces are compiled into their target rather
# than linked through fatsift_host, which links the shared library (a sanitized shared
# library cannot be linked by clang with --no-undefined).

set(FATSIFT_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB FATSIFT_FUZZ_SOURCES CONFIGURE_DEPENDS ${FATSIFT_FUZZ_DIR}/*_fuzzer.cpp)

set(FATSIFT_FUZZ_SOURCES_partition_table
    ${PROJECT_SOURCE_DIR}/host/partition_table.cpp
    ${PROJECT_SOURCE_DIR}/host/partition_sectors.cpp
    ${PROJECT_SOURCE_DIR}/host/boot_sector_probe.cpp
    ${PROJECT_SOURCE_DIR}/host/fat_volume_locator.cpp)
set(FATSIFT_FUZZ_LINK_partition_table PkgConfig::BLKID)
set(FATSIFT_FUZZ_SOURCES_recover ${PROJECT_SOURCE_DIR}/host/recovery_writer.cpp
    ${PROJECT_SOURCE_DIR}/host/file_hasher.cpp)
set(FATSIFT_FUZZ_LINK_recover PkgConfig::LIBCRYPTO)
set(FATSIFT_FUZZ_SOURCES_saved_scan_load
    ${PROJECT_SOURCE_DIR}/host/saved_scan.cpp
    ${PROJECT_SOURCE_DIR}/host/scan_record.cpp
    ${PROJECT_SOURCE_DIR}/host/deep_scan.cpp
    ${PROJECT_SOURCE_DIR}/host/searchers.cpp)

# fatsift_fuzz_support(): the pieces every target shares, as the static library
# fatsift_fuzz_support (defined once per build, by whichever folder asks first).
function(fatsift_fuzz_support)
    if(TARGET fatsift_fuzz_support)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${FATSIFT_FUZZ_DIR}/common/*.cpp)
    # The host pieces the command assembles and names a search's tree with.
    list(APPEND sources
        ${PROJECT_SOURCE_DIR}/host/node_collector.cpp
        ${PROJECT_SOURCE_DIR}/host/volume_tree.cpp
        ${PROJECT_SOURCE_DIR}/host/safe_name.cpp)
    add_library(fatsift_fuzz_support STATIC ${sources})
    target_include_directories(fatsift_fuzz_support PUBLIC ${FATSIFT_FUZZ_DIR}/common
        ${PROJECT_SOURCE_DIR})
    target_link_libraries(fatsift_fuzz_support PUBLIC fatsift_api fatsift_quick fatsift_entry
        fatsift_recycle fatsift_revision fatsift_filetype fatsift_model fatsift_deepscan
        fatsift_config fatsift_util)
    # The analyser plug-in goes into each run's module directory, as an installation has it,
    # so that the searches' content probes run too.
    if(TARGET fatsift_analyser_plugin)
        add_dependencies(fatsift_fuzz_support fatsift_analyser_plugin)
        target_compile_definitions(fatsift_fuzz_support PRIVATE
            FATSIFT_FUZZ_ANALYSER_PLUGIN="$<TARGET_FILE:fatsift_analyser_plugin>")
    endif()
endfunction()

# fatsift_fuzz_target_name(<source> <variable>): the target name of fuzz/<name>_fuzzer.cpp.
function(fatsift_fuzz_target_name source variable)
    get_filename_component(file ${source} NAME_WE)
    string(REGEX REPLACE "_fuzzer$" "" name ${file})
    set(${variable} ${name} PARENT_SCOPE)
endfunction()
