// A diagnostic pipe server that misbehaves as told, in a process of its own, so that a test's
// process holds nothing but the client it examines.
//
//   misbehaving-pipe.exe never|slow|toomuch <pipe name> <report file>
//
// Serves the pipe of that name. Writes "serving" to the report once every instance listens, then,
// for each request, a line "request <threads>": how many threads the sender's process had while it
// waited for the reply. Runs until the test that started it ends it.

#include "MisbehavingPipe.h"
#include "ProcessResources.h"

#include "wren/Handles.h"

#include <windows.h>

#include <string>

namespace {

using Mode = reliability::TMisbehavingPipe::Mode;

bool ParseMode(const std::wstring& text, Mode& mode) {
    if (text == L"never") {
        mode = Mode::NeverAnswers;
    } else if (text == L"slow") {
        mode = Mode::AnswersSlowly;
    } else if (text == L"toomuch") {
        mode = Mode::AnswersTooMuch;
    } else {
        return false;
    }
    return true;
}

void WriteLine(HANDLE report, const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    FlushFileBuffers(report);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Mode mode = Mode::NeverAnswers;
    if (argc != 4 || !ParseMode(argv[1], mode)) {
        return 2;
    }
    const wren::UniqueHandle report(CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!report) {
        return 1;
    }
    const reliability::TMisbehavingPipe server(mode, argv[2], [&](DWORD sender) {
        WriteLine(report.get(), "request " + std::to_string(wrentest::ThreadsOfProcess(sender)));
    });
    WriteLine(report.get(), "serving");
    Sleep(INFINITE);
    return 0;
}
