# Helpers shared by the subsystems' CMakeLists.txt files.
#
# Each subsystem of the library is a static library of position-independent code
# (fatsift_<name>) made of every .cpp file in its folder; the shared library libfatsift.so
# takes all of them whole, and the unit tests link only the subsystems they exercise.

# fatsift_library(<name> [LINK <targets>...]): src/<name>/*.cpp as fatsift_<name>.
function(fatsift_library name)
    cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(target fatsift_${name})
    if(NOT sources)
        # A subsystem still without code: its headers and dependencies only.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE
            ${PROJECT_SOURCE_DIR}/include
            ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_LINK})
        return()
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC
        ${PROJECT_SOURCE_DIR}/include
        ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
    set_property(GLOBAL APPEND PROPERTY FATSIFT_SUBSYSTEMS ${target})
endfunction()

# fatsift_test(<name> [SOURCES <files>...] [LINK <targets>...]): one GoogleTest executable,
# every test registered with CTest. Without SOURCES, every *_test.cpp of the folder.
function(fatsift_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    endif()
    if(NOT ARG_SOURCES)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} fatsift_test_support
        GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        FATSIFT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        FATSIFT_BINARY_DIR="${PROJECT_BINARY_DIR}"
        FATSIFT_VERSION="${PROJECT_VERSION}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endfunction()
