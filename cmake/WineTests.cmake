# Tests run the 64-bit build under the host's Wine, in a prefix of this build tree's own (made on
# first use by tests/tools/wine-run.sh). The 32-bit build cannot run on the host: its test programs
# run in the emulated 32-bit machine (tests/guest/), one guest per program, through this tree's
# guest runner.
#   WREN_CAN_RUN      the test programs are built and registered (both builds)
#   WREN_HOST_WINE    they run under the host's Wine (64-bit build only): tests that drive the
#                     programs from the host (browser, reliability) need it
set(WREN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The tool with which tests/tools/wine-bounded.sh finds the Windows processes of a run that
# reached its bound, for their backtraces (tests/tools/processes/).
set(WREN_PROCESSES_TOOL ${CMAKE_BINARY_DIR}/bin/wrenprocesses.exe)
# Writes RUNNER: tests/tools/wine-run.sh with the Wine prefix PREFIX.
function(wren_write_wine_run runner prefix)
    file(WRITE ${runner}
         "#!/bin/sh\nWINEPREFIX='${prefix}' WREN_PROCESSES_TOOL='${WREN_PROCESSES_TOOL}' "
         "exec '${CMAKE_SOURCE_DIR}/tests/tools/wine-run.sh' \"$@\"\n")
    file(CHMOD ${runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
# This build tree's runner, with the tree's own prefix.
set(WREN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
wren_write_wine_run(${WREN_WINE_RUN} ${WREN_WINEPREFIX})
set(WREN_CAN_RUN ON)
if(WREN_BITNESS EQUAL 64)
    set(WREN_HOST_WINE ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WREN_WINE_RUN} CACHE FILEPATH "" FORCE)
else()
    set(WREN_HOST_WINE OFF)
    # This build tree's guest runner: tests/guest/run-program.sh with the tree's folders. The
    # guest sees the source root (which holds the build tree) at the same path.
    set(WREN_GUEST_RUN ${CMAKE_BINARY_DIR}/guest-run)
    file(WRITE ${WREN_GUEST_RUN}
         "#!/bin/sh\nexport WREN_PROCESSES_TOOL='${WREN_PROCESSES_TOOL}'\n"
         "exec '${CMAKE_SOURCE_DIR}/tests/guest/run-program.sh' '${CMAKE_SOURCE_DIR}' "
         "'${CMAKE_BINARY_DIR}/guest' \"$@\"\n")
    file(CHMOD ${WREN_GUEST_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WREN_GUEST_RUN} CACHE FILEPATH "" FORCE)
endif()

# GoogleTest, cross-compiled from Debian's sources.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# How long one test program may run before it is taken to hang (tests/tools/wine-bounded.sh
# then prints the backtrace of each of its threads and ends it): generous for a slow, loaded
# machine, well inside CI's limit. The guest runs programs about three times slower.
if(WREN_HOST_WINE)
    set(WREN_PROGRAM_BOUND 900)
else()
    set(WREN_PROGRAM_BOUND 1800)
endif()

# wren_gtest(name SOURCES ... LIBS ... [LOCKS ...] [ENVIRONMENT ...] [BOUND seconds]) builds a
# GoogleTest program and registers it with CTest as one test run through Wine (64-bit) or in a
# guest of its own (32-bit). One process per program (not per case) keeps Wine's start-up cost
# to one per program; a failing case is named in the program's output. Each guest is a machine
# of its own, so the 32-bit build needs no locks between programs. BOUND replaces the 64-bit
# build's WREN_PROGRAM_BOUND for a program that takes longer by design.
function(wren_gtest name)
    cmake_parse_arguments(ARG "" "BOUND" "SOURCES;LIBS;LOCKS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    wren_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(WREN_CAN_RUN)
        set(bound ${WREN_PROGRAM_BOUND})
        if(ARG_BOUND AND WREN_HOST_WINE)
            set(bound ${ARG_BOUND})
        endif()
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
        # set_property keeps a list value whole (set_tests_properties would split it).
        set_property(TEST ${name} PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT}
                                                       WREN_PROGRAM_BOUND=${bound})
        if(WREN_HOST_WINE)
            set_property(TEST ${name} PROPERTY RESOURCE_LOCK ${ARG_LOCKS})
            # CTest's own time-out only backs the runner's bound up (its backtraces take a while).
            math(EXPR timeout "${bound} + 300")
        else()
            # Above the guest runner's own bound (the program's, plus the guest's boot), so the
            # runner stops its guest and says so.
            math(EXPR timeout "${bound} + 600")
            set_property(TEST ${name} PROPERTY LABELS guest)
        endif()
        set_property(TEST ${name} PROPERTY TIMEOUT ${timeout})
    endif()
endfunction()
