// Wrenlog: the diagnostic log viewer. Serves the launcher's diagnostic pipe and prints every
// line as it arrives, with its time of arrival and the process id of the launcher that sent it;
// a support engineer runs it beside a launcher started with DIAG. Only one viewer runs at a
// time. Runs until Ctrl+C (or until its console is closed).

#include "DiagPipeServer.h"

#include "wren/CommandLine.h"
#include "wren/ConsoleText.h"
#include "wren/Handles.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <windows.h>

#include <mutex>
#include <string>

namespace {

constexpr wchar_t kUsage[] =
    L"Usage: Wrenlog.exe [--raw] [-o <file>]\n"
    L"Serves the launcher's diagnostic pipe (\\\\.\\pipe\\pipe server Wrenmail) and prints every\n"
    L"line a launcher started with DIAG sends, until Ctrl+C.\n"
    L"Without --raw it prints columns: line number, local time of arrival, process id of the\n"
    L"launcher that sent the line, text.\n"
    L"  --raw           the bare lines, as the launcher sent them\n"
    L"  -o <file>       also appends what is printed to <file> (UTF-8)\n"
    L"  -h, --help, /?  this text\n"
    L"Exit codes: 0 ended by Ctrl+C, 1 the file or the pipe failed, 2 a usage error,\n"
    L"3 another viewer already serves the pipe.\n";

enum ExitCode { kEnded = 0, kFailed = 1, kUsageError = 2, kOtherViewer = 3 };

struct Options {
    bool help = false;
    bool raw = false;
    std::wstring outputFile;
    std::wstring error; // a usage error
};

Options ReadOptions(const std::vector<std::wstring>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size() && options.error.empty(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"-h" || argument == L"--help" || argument == L"/?") {
            options.help = true;
        } else if (argument == L"--raw") {
            options.raw = true;
        } else if (argument == L"-o" && i + 1 < arguments.size()) {
            options.outputFile = arguments[++i];
        } else if (argument == L"-o") {
            options.error = L"-o needs a file name";
        } else {
            options.error = L"unknown option " + argument;
        }
    }
    return options;
}

// Writes text to a standard handle: UTF-16 to a console, UTF-8 when it is redirected.
void WriteStd(DWORD which, const std::wstring& text) {
    wren::WriteText(GetStdHandle(which), text);
}

// Column layout: number, time, process id, text. A text of several lines continues under the
// text column.
std::wstring RightAligned(std::wstring text, std::size_t width, wchar_t fill = L' ') {
    return std::wstring(width > text.size() ? width - text.size() : 0, fill) + text;
}
const std::wstring kHeader = RightAligned(L"#", 6) + L"  " + L"Time" + std::wstring(8, L' ') +
                             L"  " + RightAligned(L"PID", 6) + L"  Text\n";
constexpr std::size_t kTextColumn = 6 + 2 + 12 + 2 + 6 + 2;

std::wstring Columns(unsigned long long number, const wren::DiagLine& line) {
    const auto digits = [](unsigned value, std::size_t width) {
        return RightAligned(std::to_wstring(value), width, L'0');
    };
    const SYSTEMTIME& t = line.arrival;
    std::wstring text = RightAligned(std::to_wstring(number), 6) + L"  " + digits(t.wHour, 2) +
                        L":" + digits(t.wMinute, 2) + L":" + digits(t.wSecond, 2) + L"." +
                        digits(t.wMilliseconds, 3) + L"  " +
                        RightAligned(std::to_wstring(line.processId), 6) + L"  ";
    const std::wstring indent(kTextColumn, L' ');
    for (std::size_t pos = 0; pos < line.text.size();) {
        const std::size_t end = line.text.find_first_of(L"\r\n", pos);
        if (end == std::wstring::npos) {
            text += line.text.substr(pos);
            break;
        }
        text += line.text.substr(pos, end - pos) + L"\n" + indent;
        pos = end + (line.text.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
    }
    return text + L"\n";
}

// Prints every line to the screen and to the output file, in columns or raw.
class LinePrinter {
  public:
    explicit LinePrinter(bool raw) : raw_(raw) {}

    // Opens `path` for appending; false with the system's error when it cannot be opened.
    bool OpenFile(const std::wstring& path) {
        // Shared for writing too: a second viewer told to use the same file must get as far as
        // finding this one.
        file_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file_.valid();
    }

    void Print(const wren::DiagLine& line) {
        const std::lock_guard lock(mutex_);
        std::wstring text;
        ++count_;
        if (raw_) {
            text = line.text + L"\n";
        } else {
            // The header comes with the first line, so that it always stands above the lines.
            if (count_ == 1) {
                text = kHeader;
            }
            text += Columns(count_, line);
        }
        WriteStd(STD_OUTPUT_HANDLE, text);
        if (file_) {
            const std::string bytes = wren::Utf8(text);
            DWORD written = 0;
            WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr);
        }
    }

    // Flushes the file; returns the number of lines printed.
    unsigned long long Flush() {
        const std::lock_guard lock(mutex_);
        if (file_) {
            FlushFileBuffers(file_.get());
        }
        return count_;
    }

  private:
    const bool raw_;
    std::mutex mutex_;
    wren::UniqueHandle file_;
    unsigned long long count_ = 0;
};

wren::UniqueHandle g_stop;    // set by Ctrl+C
wren::UniqueHandle g_stopped; // set once every line is printed and the server has stopped

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop.get());
    // The process may end when this returns (closing the console): let the lines out first.
    WaitForSingleObject(g_stopped.get(), 10000);
    return TRUE;
}

} // namespace

// The program's entry point limits the DLL search to the system folder before the C runtime
// starts (common/src/SystemFolderEntry.cpp, linked in tools/CMakeLists.txt).
int wmain() {
    const Options options = ReadOptions(wren::CommandLineArguments(GetCommandLineW()));
    if (options.help) {
        WriteStd(STD_OUTPUT_HANDLE, kUsage);
        return kEnded;
    }
    if (!options.error.empty()) {
        WriteStd(STD_ERROR_HANDLE, L"Wrenlog: " + options.error + L"\n" + kUsage);
        return kUsageError;
    }
    LinePrinter printer(options.raw);
    if (!options.outputFile.empty() && !printer.OpenFile(options.outputFile)) {
        WriteStd(STD_ERROR_HANDLE, L"Wrenlog: cannot open the output file " + options.outputFile +
                                       L": " + wren::SystemErrorText(GetLastError()) + L"\n");
        return kFailed;
    }
    g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stopped.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Ctrl+C ends the viewer even when whoever started it had it ignore Ctrl+C (a new process
    // group does).
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    const std::wstring pipe = wren::kDiagnosticPipeName;
    int code = kEnded;
    {
        const wren::DiagPipeServer server(pipe,
                                          [&](const wren::DiagLine& line) { printer.Print(line); });
        if (server.Error() == ERROR_ALREADY_EXISTS) {
            WriteStd(STD_ERROR_HANDLE, L"Wrenlog: another viewer already serves " + pipe + L"\n");
            code = kOtherViewer;
        } else if (!server.Serving()) {
            WriteStd(STD_ERROR_HANDLE, L"Wrenlog: cannot serve " + pipe + L": " +
                                           wren::SystemErrorText(server.Error()) + L"\n");
            code = kFailed;
        } else {
            WriteStd(STD_ERROR_HANDLE, L"Wrenlog: listening on " + pipe + L"\n");
            WaitForSingleObject(g_stop.get(), INFINITE);
        }
    } // the server stops here: every line it took is printed
    const unsigned long long printed = printer.Flush();
    if (code == kEnded) {
        WriteStd(STD_ERROR_HANDLE,
                 L"Wrenlog: stopped after " + std::to_wstring(printed) + L" lines\n");
    }
    SetEvent(g_stopped.get());
    return code;
}
