/*
 * Starts pipe-server.exe from the test program's own folder and follows it through a report file
 * that the child writes and this side reads. The constructor returns once the report has a line,
 * the child has ended or the wait has run out. Each query after that reads the whole report again
 * and passes over its first cleared_ lines, so no copy of the requests is kept here. The
 * destructor ends the child before it deletes the report.
 */
#include "PipeServerProcess.h"

#include "Patience.h"
#include "StartProcess.h"

#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace wrentest {

namespace {

std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH * 4] = {};
    const std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH * 4));
    return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

// Undoes the report's escapes in one pass: \r and \n become control characters, and any other
// escaped character stands for itself. An escaped backslash is consumed as a pair, so an n after
// it stays a letter. A lone backslash at the end is kept.
std::string Unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            plain += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

int gServers = 0;

} // namespace

TPipeServerProcess::TPipeServerProcess(const wchar_t* mode, std::wstring path) {
    const std::wstring unique =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++gServers);
    path_ = path.empty() ? L"\\\\.\\pipe\\test server " + unique : std::move(path);
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    report_ = std::wstring(folder) + L"pipe-server-" + unique + L".txt";
    // Process ids are reused, so a report of this name may remain from an earlier run; its lines
    // would end the wait below too early.
    DeleteFileW(report_.c_str());
    const std::wstring program = BesideThisProgram(L"pipe-server.exe");
    PROCESS_INFORMATION info{};
    if (!StartProcess(program.c_str(),
                      L"\"" + program + L"\" " + mode + L" \"" + path_ + L"\" \"" + report_ + L"\"",
                      0, nullptr, info)) {
        ADD_FAILURE() << "pipe-server.exe did not start: error " << GetLastError();
        return;
    }
    process_.reset(info.hProcess);
    const wren::UniqueHandle thread(info.hThread);
    const auto deadline = std::chrono::steady_clock::now() + Patient(kHangBound);
    // The wait on the process doubles as the 50 ms pause between reads, and ends the loop at once
    // if the child exits.
    while (ReportLines().empty() && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(process_.get(), 50) == WAIT_TIMEOUT) {
    }
    EXPECT_EQ(ReportLines(), std::vector<std::string>{"serving"})
        << "pipe-server.exe did not start serving " << wren::Utf8(path_);
    cleared_ = 1;
}

TPipeServerProcess::~TPipeServerProcess() {
    if (process_) {
        TerminateProcess(process_.get(), 99);
        // TerminateProcess does not wait for the end; until the child is gone, its open report
        // could keep the file from being deleted.
        WaitForSingleObject(process_.get(), INFINITE);
    }
    DeleteFileW(report_.c_str());
}

std::vector<std::string> TPipeServerProcess::ReportLines() const {
    std::ifstream file{std::filesystem::path(report_)};
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<TPipeServerProcess::TRequest> TPipeServerProcess::Requests() const {
    std::vector<TRequest> requests;
    const std::vector<std::string> lines = ReportLines();
    for (std::size_t i = cleared_; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // In "request 3 hello world" the blanks found are at 7 and 9: the count is "3" and the
        // text is all that follows, blanks included.
        const std::size_t threads = line.find(' ');
        const std::size_t text = line.find(' ', threads + 1);
        if (line.rfind("request ", 0) != 0 || text == std::string::npos) {
            ADD_FAILURE() << "pipe-server.exe reported '" << line << "'";
            continue;
        }
        requests.push_back({std::stoi(line.substr(threads + 1, text - threads - 1)),
                            wren::Utf16(Unescaped(line.substr(text + 1)))});
    }
    return requests;
}

std::vector<std::wstring> TPipeServerProcess::Texts() const {
    std::vector<std::wstring> texts;
    for (const TRequest& request : Requests()) {
        texts.push_back(request.text);
    }
    return texts;
}

void TPipeServerProcess::Clear() {
    cleared_ = ReportLines().size();
}

} // namespace wrentest
