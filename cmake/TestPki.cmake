# Throw-away code-signing PKI and signed test fixtures, made by the build. The keys live only in
# the build tree (${WREN_TEST_PKI_DIR}); nothing secret is ever committed.
#
# The PKI (tests/tools/testpki/make-pki.sh) is made once per build tree for the publisher name
# WRENSTART_PUBLISHER, by the target `wren_test_pki`. Its leaves:
#   good        "<publisher> Ltd", issued by the test root (contains the publisher name)
#   case        the publisher name in other letter case, issued by the test root
#   noname      empty subject, no displayable name, issued by the test root
#   selfsigned  "<publisher> Ltd", self-signed
#
#   wren_signed_fixture(TARGET exe LEAF leaf OUTPUT path)
#       Signs the built executable of target `exe` with `leaf` (Authenticode, SHA-256, no time
#       stamp: the build needs no network) and writes it to `path`.
#   wren_pe_fixture(INPUT path OUTPUT path ARGS ...)
#       Writes a copy of `INPUT` changed by tests/tools/signfixture/pefixture.py (see its usage text):
#       two certificate entries, a corrupt entry length, changed content.
#   wren_fixture_target(name OUTPUTS path ...)
#       A target (built by default) that makes the listed fixtures; depend on it from the test
#       program that reads them.
#
# Example:
#   wren_signed_fixture(TARGET wren_fixture_client LEAF good OUTPUT ${dir}/good.exe)
#   wren_pe_fixture(INPUT ${dir}/good.exe OUTPUT ${dir}/two.exe ARGS two-entries)
#   wren_fixture_target(my_fixtures OUTPUTS ${dir}/good.exe ${dir}/two.exe)
#   add_dependencies(my_tests my_fixtures)

find_program(WREN_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(WREN_OPENSSL openssl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(WREN_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/testpki)
set(WREN_TEST_PKI_READY ${WREN_TEST_PKI_DIR}/ready)
set(WREN_PE_FIXTURE_TOOL ${CMAKE_SOURCE_DIR}/tests/tools/signfixture/pefixture.py)

add_custom_command(
    OUTPUT ${WREN_TEST_PKI_READY}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/testpki/make-pki.sh ${WREN_TEST_PKI_DIR}
            ${WRENSTART_PUBLISHER}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/testpki/make-pki.sh
    COMMENT "Making the throw-away test PKI"
    VERBATIM)
add_custom_target(wren_test_pki DEPENDS ${WREN_TEST_PKI_READY})

function(wren_signed_fixture)
    cmake_parse_arguments(ARG "" "TARGET;LEAF;OUTPUT" "" ${ARGN})
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${ARG_OUTPUT}
        COMMAND ${WREN_OSSLSIGNCODE} sign -certs ${WREN_TEST_PKI_DIR}/${ARG_LEAF}.chain.pem
                -key ${WREN_TEST_PKI_DIR}/${ARG_LEAF}.key -h sha256
                -in $<TARGET_FILE:${ARG_TARGET}> -out ${ARG_OUTPUT}
        DEPENDS ${ARG_TARGET} ${WREN_TEST_PKI_READY}
        COMMENT "Signing a fixture with the test leaf ${ARG_LEAF}"
        VERBATIM)
endfunction()

function(wren_pe_fixture)
    cmake_parse_arguments(ARG "" "INPUT;OUTPUT" "ARGS" ${ARGN})
    list(POP_FRONT ARG_ARGS command)
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${Python3_EXECUTABLE} ${WREN_PE_FIXTURE_TOOL} ${command} ${ARG_INPUT}
                ${ARG_OUTPUT} ${ARG_ARGS}
        DEPENDS ${ARG_INPUT} ${WREN_PE_FIXTURE_TOOL}
        VERBATIM)
endfunction()

function(wren_fixture_target name)
    cmake_parse_arguments(ARG "" "" "OUTPUTS" ${ARGN})
    add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUTS})
    add_dependencies(${name} wren_test_pki)
endfunction()
