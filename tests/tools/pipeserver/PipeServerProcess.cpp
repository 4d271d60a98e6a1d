// A diagnostic pipe server in a process of its own, so that a test's process holds nothing but
// the client it examines. It behaves, or misbehaves as told.
//
//   pipe-server.exe answers|never|slow|toomuch <pipe name> <report file>
//
// Serves the pipe of that name. Writes "serving" to the report once every instance listens,
// then, for each request, "request <threads> <text>": how many threads the sender's process had
// while it waited for the reply, and the request's text as UTF-8 with "\", CR and LF written as
// "\\", "\r" and "\n" (tests/support/PipeServerProcess.h reads it). Runs until the test that
// started it ends it.

#include "MisbehavingPipe.h"
#include "ProcessResources.h"

#include "wren/Handles.h"
#include "wren/Utf8.h"

#include <windows.h>

#include <string>

namespace {

using Mode = reliability::TMisbehavingPipe::Mode;

bool ParseMode(const std::wstring& text, Mode& mode) {
    const struct {
        const wchar_t* name;
        Mode mode;
    } modes[] = {{L"answers", Mode::AnswersAtOnce},
                 {L"never", Mode::NeverAnswers},
                 {L"slow", Mode::AnswersSlowly},
                 {L"toomuch", Mode::AnswersTooMuch}};
    for (const auto& candidate : modes) {
        if (text == candidate.name) {
            mode = candidate.mode;
            return true;
        }
    }
    return false;
}

std::string Escaped(const std::wstring& text) {
    std::string escaped;
    for (const char c : wren::Utf8(text)) {
        escaped += c == '\\' ? "\\\\" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return escaped;
}

class TReport {
  public:
    explicit TReport(const wchar_t* path)
        : file_(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        InitializeSRWLock(&lock_);
    }
    bool Open() const { return file_.valid(); }
    void Line(const std::string& line) {
        const std::string text = line + "\n";
        AcquireSRWLockExclusive(&lock_);
        DWORD written = 0;
        WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        FlushFileBuffers(file_.get());
        ReleaseSRWLockExclusive(&lock_);
    }

  private:
    wren::UniqueHandle file_;
    SRWLOCK lock_;
};

} // namespace

int wmain(int argc, wchar_t** argv) {
    Mode mode = Mode::AnswersAtOnce;
    if (argc != 4 || !ParseMode(argv[1], mode)) {
        return 2;
    }
    TReport report(argv[3]);
    if (!report.Open()) {
        return 1;
    }
    const reliability::TMisbehavingPipe server(
        mode, argv[2], [&](DWORD sender, const std::wstring& text) {
            report.Line("request " + std::to_string(wrentest::ThreadsOfProcess(sender)) + " " +
                        Escaped(text));
        });
    report.Line("serving");
    Sleep(INFINITE);
    return 0;
}
