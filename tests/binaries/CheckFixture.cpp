// The smallest program whose function checks a stack cookie (it has a local array): the build
// makes it once with every protection and once without each one, for the binary check's tests;
// and once with the tests' fault injection linked in.
#ifdef WREN_CHECK_FAULT_INJECTION
#include "FaultInjection.h"
#endif

int main(int argc, char** argv) {
#ifdef WREN_CHECK_FAULT_INJECTION
    const wrenfault::TFaultScope counting;
#endif
    char first[32] = {};
    for (int i = 0; argc > 0 && i < 31 && argv[0][i] != '\0'; ++i) {
        first[i] = argv[0][i];
    }
    return first[0] == '\0';
}
