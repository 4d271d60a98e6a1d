// wrendebug: runs a program under the debugger harness and prints every debugger-output string
// it wrote as one line of UTF-8, then "exit code: <n>".
//   wrendebug.exe <program> [arguments ...]   (the rest of the command line is passed on as is)

#include "wren/Utf8.h"
#include "DebugHarness.h"

#include "wren/CommandLine.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
void PrintUtf8(const std::wstring& text) {
    const std::string bytes = wren::Utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}
} // namespace

int wmain() {
    // Everything after our own program item is the debuggee's command line, unchanged.
    std::wstring commandLine(wren::CommandLineTail(GetCommandLineW()));
    commandLine.erase(0, commandLine.find_first_not_of(L" \t"));
    if (wren::CommandLineArguments(GetCommandLineW()).empty()) {
        std::fputs("usage: wrendebug <program> [arguments ...]\n", stderr);
        return 2;
    }
    const wren::DebuggedRun run = wren::RunUnderDebugger(L"", commandLine);
    if (!run.started) {
        std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
        return 1;
    }
    for (const std::wstring& text : run.debugStrings) {
        PrintUtf8(text + L"\n");
    }
    std::printf("exit code: %u\n", static_cast<unsigned>(run.exitCode));
    return run.ended ? 0 : 1;
}
