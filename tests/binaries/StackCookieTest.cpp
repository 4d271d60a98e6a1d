// Stack cookies and the checked string calls work in our programs: a program built with their
// flags (stack-smash.exe) that overruns a buffer with its input never returns normally; the
// runtime ends it with a trap (an illegal instruction), once it has written its "stack smashing
// detected" (or "buffer overflow detected") report to a console, where there is one.
#include "Crash.h"
#include "StartProcess.h"

#include "wren/Handles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring BinFolder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L'\\'));
}

// Runs stack-smash.exe with `arguments` and returns its exit code.
DWORD RunStackSmash(const std::wstring& arguments) {
    const std::wstring program = BinFolder() + L"\\stack-smash.exe";
    PROCESS_INFORMATION info{};
    if (!wrentest::StartProcess(program.c_str(), L"\"" + program + L"\" " + arguments, 0, nullptr,
                                info)) {
        ADD_FAILURE() << "cannot start stack-smash.exe: " << GetLastError();
        return 0xFFFFFFFF;
    }
    const wren::UniqueHandle process(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        ADD_FAILURE() << "stack-smash.exe did not end";
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST(StackCookies, AnOverrunLocalBufferEndsTheProgramInTheRuntimesTrap) {
    // 40 bytes into a 16-byte buffer reach the cookie and the saved frame behind it; without a
    // cookie the function returns into the overwritten address (an access violation) or, with a
    // shorter overrun, returns normally.
    const std::wstring overrun(40, L'A');
    const struct {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
    } rows[] = {
        {"a short text fits and returns", L"local fits", 0},
        {"a local buffer overrun byte by byte", L"local " + overrun, STATUS_ILLEGAL_INSTRUCTION},
        // Without the checked string calls this one returns normally.
        {"strcpy past a buffer of known size", L"fortified " + overrun, STATUS_ILLEGAL_INSTRUCTION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DWORD exitCode = RunStackSmash(row.arguments);
        EXPECT_EQ(exitCode, row.exitCode)
            << "stack-smash.exe ended with exit code " << wrentest::ExitCodeText(exitCode);
    }
}

} // namespace
