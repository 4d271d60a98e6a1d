// A test-only program, built with the flags of every program we ship, that overruns a local
// buffer with its input: with stack cookies its end is the runtime's stack-smashing report and a
// fail-fast trap, never a normal return.
//   stack-smash.exe local TEXT      copies TEXT into a 16-byte local buffer byte by byte (caught
//                                   by the cookie when the function returns)
//   stack-smash.exe fortified TEXT  copies it with strcpy into a 16-byte member of a static
//                                   record (caught by the checked strcpy, since the compiler
//                                   knows the member's size; no cookie is involved)
// Prints "returned normally" and ends with 0 when nothing caught the overrun. An exception that
// nobody handles ends the process with its code as the exit code (instead of a debugger).
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS* exception) {
    ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

// A copy that does not know the size of its target, as an overrun in real code does not.
__attribute__((noinline)) void CopyBytes(char* to, const char* from) {
    while ((*to++ = *from++) != '\0') {
    }
}

// Not inlined, so that the buffer lives in a frame of its own that returns to main.
__attribute__((noinline)) std::size_t CopyIntoLocal(const char* text) {
    char buffer[16];
    CopyBytes(buffer, text);
    return std::strlen(buffer);
}

// The buffer is followed by room of its own object, away from any stack: an unchecked copy
// overruns into that room and returns normally; only the checked strcpy catches it.
struct TRecord {
    char name[16];
    char rest[64];
} g_record;

__attribute__((noinline)) std::size_t CopyFortified(const char* text) {
    std::strcpy(g_record.name, text);
    return std::strlen(g_record.name);
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(&EndWithTheExceptionCode);
    if (argc != 3) {
        std::fputs("usage: stack-smash.exe local|fortified TEXT\n", stderr);
        return 2;
    }
    const bool fortified = std::strcmp(argv[1], "fortified") == 0;
    const std::size_t length = fortified ? CopyFortified(argv[2]) : CopyIntoLocal(argv[2]);
    std::printf("returned normally (%u characters)\n", static_cast<unsigned>(length));
    return 0;
}
