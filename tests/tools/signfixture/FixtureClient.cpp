// The smallest program for the signature-check fixtures to sign. The marker is data that the
// signature covers: the fixture tool changes it to make a copy "changed after signing".
#include <cstdio>

int main() {
    static const char marker[] = "WRENSTART-FIXTURE-MARKER";
    std::puts(marker);
    return 0;
}
