# `cmake --install`: the shared library with its public headers, the fatsift command (with the
# analyser plug-in beside it, in the command's module directory), a pkg-config file and a CMake
# package, so that hosts can use `pkg-config --cflags --libs fatsift` or
# `find_package(fatsift)` with the target fatsift::fatsift. Two components: "library" (what a
# host builds against) and "command" (fatsift and the plug-in).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FATSIFT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fatsift)

# `cmake --install` copies what the build left. When a build made only some of what is
# installed (scripts/demo builds the command), the rest is built first, so that a prefix is
# never left half installed.
set(fatsift_installed_targets fatsift)
foreach(target fatsift_cli fatsift_analyser_plugin)
    if(TARGET ${target})
        list(APPEND fatsift_installed_targets ${target})
    endif()
endforeach()
list(TRANSFORM fatsift_installed_targets REPLACE "(.+)" "$<TARGET_FILE:\\1>"
    OUTPUT_VARIABLE fatsift_installed_files)
if(TARGET fatsift_man)
    list(APPEND fatsift_installed_targets fatsift_man)
    list(APPEND fatsift_installed_files ${FATSIFT_MAN_PAGE})
endif()
list(JOIN fatsift_installed_targets " " fatsift_installed_names)
install(CODE "
    foreach(file ${fatsift_installed_files})
        if(NOT EXISTS \"\${file}\")
            message(STATUS \"Building what is installed: ${fatsift_installed_names}\")
            execute_process(
                COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\"
                    --target ${fatsift_installed_targets}
                RESULT_VARIABLE built)
            if(NOT built EQUAL 0)
                message(FATAL_ERROR \"fatsift: the build failed; nothing was installed\")
            endif()
            break()
        endif()
    endforeach()
    " ALL_COMPONENTS)

# Hosts compile against the headers as C++20.
target_compile_features(fatsift INTERFACE cxx_std_20)
install(TARGETS fatsift EXPORT fatsiftTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/fatsift
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library
    FILES_MATCHING PATTERN "*.h")

if(TARGET fatsift_cli)
    # The command finds the library it was installed with.
    file(RELATIVE_PATH fatsift_bin_to_lib
        ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(fatsift_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${fatsift_bin_to_lib}")
    install(TARGETS fatsift_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
endif()
if(TARGET fatsift_man)
    install(FILES ${FATSIFT_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
endif()
if(TARGET fatsift_analyser_plugin)
    # The library looks for the plug-in in the folder of the host's executable.
    install(TARGETS fatsift_analyser_plugin
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
endif()

install(EXPORT fatsiftTargets NAMESPACE fatsift:: FILE fatsiftTargets.cmake
    DESTINATION ${FATSIFT_CMAKE_DIR} COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fatsiftConfig.cmake.in
    ${PROJECT_BINARY_DIR}/fatsiftConfig.cmake
    INSTALL_DESTINATION ${FATSIFT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fatsiftConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fatsiftConfig.cmake ${PROJECT_BINARY_DIR}/fatsiftConfigVersion.cmake
    DESTINATION ${FATSIFT_CMAKE_DIR} COMPONENT library)

# pkg-config takes the prefix from where the file lies, so the installed tree can be moved.
file(RELATIVE_PATH fatsift_pc_to_prefix
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" fatsift_pc_to_prefix "${fatsift_pc_to_prefix}")
set(FATSIFT_PC_PREFIX "\${pcfiledir}/${fatsift_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/fatsift.pc.in ${PROJECT_BINARY_DIR}/fatsift.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fatsift.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
