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

# The definitions and options every test executable is compiled with.
function(fatsift_test_definitions name)
    target_compile_definitions(${name} PRIVATE
        FATSIFT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        FATSIFT_BINARY_DIR="${PROJECT_BINARY_DIR}"
        FATSIFT_VERSION="${PROJECT_VERSION}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # With the standard headers precompiled, GCC 12 no longer keeps its false reports on
        # std::string copies inside them to itself (the library is built without precompiled
        # headers and keeps these warnings).
        target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
    endif()
endfunction()

# The headers nearly every test includes, compiled once for all test executables: parsing
# GoogleTest, GoogleMock and the JSON library again in each test file took most of the
# build's time.
function(fatsift_test_headers)
    # An executable like the tests, so that the headers are compiled with their options.
    add_executable(fatsift_test_headers ${PROJECT_SOURCE_DIR}/tests/precompiled_headers.cpp)
    target_link_libraries(fatsift_test_headers PRIVATE GTest::gmock GTest::gtest_main
        nlohmann_json::nlohmann_json)
    fatsift_test_definitions(fatsift_test_headers)
    target_precompile_headers(fatsift_test_headers PRIVATE
        <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
        <algorithm> <filesystem> <fstream> <map> <memory> <string> <vector>)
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
    fatsift_test_definitions(${name})
    target_precompile_headers(${name} REUSE_FROM fatsift_test_headers)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endfunction()
