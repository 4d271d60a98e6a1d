// Wrenlog: the diagnostic log viewer. Serves the launcher's diagnostic pipe and prints every
// line as it arrives; a support engineer runs it beside a launcher started with DIAG.
//   Wrenlog.exe [-o <file>]   also appends every line to <file> (UTF-8)
// Runs until Ctrl+C (or until its console is closed).

#include "wren/Utf8.h"
#include "DiagPipeServer.h"

#include "wren/CommandLine.h"
#include "wren/Handles.h"
#include "wren/SystemLibrary.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

wren::UniqueHandle g_stop;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop.get());
    return TRUE;
}

// Writes a line to the console as UTF-16, or as UTF-8 when the output is redirected.
class LinePrinter {
  public:
    explicit LinePrinter(const std::wstring& filePath) {
        if (!filePath.empty()) {
            file_.reset(CreateFileW(filePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    }
    bool FileFailed(const std::wstring& filePath) const { return !filePath.empty() && !file_; }

    void Print(const std::wstring& line) {
        const std::lock_guard lock(mutex_);
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        DWORD written = 0;
        const std::wstring text = line + L"\n";
        if (GetConsoleMode(out, &mode)) {
            WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            const std::string bytes = wren::Utf8(text);
            WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        if (file_) {
            const std::string bytes = wren::Utf8(text);
            WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr);
            FlushFileBuffers(file_.get());
        }
    }

  private:
    std::mutex mutex_;
    wren::UniqueHandle file_;
};

std::wstring OutputFileArgument() {
    const std::vector<std::wstring> arguments = wren::CommandLineArguments(GetCommandLineW());
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == L"-o") {
            return arguments[i + 1];
        }
    }
    return {};
}

} // namespace

int wmain() {
    wren::LimitDllSearchToSystemFolder();
    const std::wstring filePath = OutputFileArgument();
    LinePrinter printer(filePath);
    if (printer.FileFailed(filePath)) {
        std::fprintf(stderr, "Wrenlog: cannot open the output file (error %lu)\n", GetLastError());
        return 1;
    }
    g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    {
        const wren::DiagPipeServer server(wren::kDiagnosticPipeName, 4,
                                          [&](const std::wstring& line) { printer.Print(line); });
        std::fprintf(stderr, "Wrenlog: listening on \\\\.\\pipe\\pipe server Wrenmail\n");
        WaitForSingleObject(g_stop.get(), INFINITE);
    }
    return 0;
}
