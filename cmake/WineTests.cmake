# Tests run the 64-bit build under Wine, in a prefix of this build tree's own (made on first use
# by tests/tools/wine-run.sh). The 32-bit build cannot run here: its tests are static checks only.
set(WREN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# This build tree's runner: tests/tools/wine-run.sh with the tree's own prefix.
set(WREN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(WRITE ${WREN_WINE_RUN}
     "#!/bin/sh\nWINEPREFIX='${WREN_WINEPREFIX}' exec '${CMAKE_SOURCE_DIR}/tests/tools/wine-run.sh' \"$@\"\n")
file(CHMOD ${WREN_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WREN_BITNESS EQUAL 64)
    set(WREN_CAN_RUN ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WREN_WINE_RUN} CACHE FILEPATH "" FORCE)
else()
    set(WREN_CAN_RUN OFF)
endif()

# GoogleTest, cross-compiled from Debian's sources.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# wren_gtest(name SOURCES ... LIBS ... [LOCKS ...] [ENVIRONMENT ...]) builds a GoogleTest program
# and, in the 64-bit build, registers it with CTest as one test run through Wine. One process
# per program (not per case) keeps Wine's start-up cost to one per program; a failing case is
# named in the program's output.
function(wren_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LOCKS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    wren_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(WREN_CAN_RUN)
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
        # set_property keeps a list value whole (set_tests_properties would split it).
        set_property(TEST ${name} PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
        set_property(TEST ${name} PROPERTY RESOURCE_LOCK ${ARG_LOCKS})
    endif()
endfunction()
