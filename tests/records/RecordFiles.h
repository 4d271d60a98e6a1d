#pragma once

#include "wren/Handles.h"
#include "wren/Utf8.h"
// Fixture for the version record tests: the real per-user install folder of the Wine prefix,
// emptied of record files before and after each case, a launcher object in diagnostic mode and
// a diagnostic pipe server that collects its log lines.

#include "Errors.h"
#include "fLauncher.h"

#include "DiagPipeServer.h"
#include "LineFates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// COM on the test thread, as the launcher initialises it before the records are read.
using ComApartment = wren::ComApartment;

// What an operation raised: class name and message, or nothing.
struct Raised {
    std::wstring className;
    std::wstring message;
};

class RecordFiles : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The local application-data folder as the shell names it, looked up independently.
    static std::wstring LocalAppData();

    // Runs `operation` and returns what it raised, if anything.
    template <typename F> static std::optional<Raised> Capture(F&& operation) {
        try {
            operation();
        } catch (const Exception& error) {
            return Raised{error.ClassName(), error.Message()};
        }
        return std::nullopt;
    }

    // The log lines written since the last take, then forgets them. First it waits until a
    // marker line of its own gets through: the client refuses every send while one that it gave
    // up at its 5 s bound (a starved machine) still hangs, so once the marker is through every
    // earlier line has arrived or never will, and none arrives in the next take.
    std::vector<std::wstring> TakeLogLines();
    // The same lines, judged as the crowd tests judge a launcher's (wrentest::SentLinesAre, with
    // the launcher code running in this process since the last take): exactly `expected`, but
    // for a line that yielded to the client's bound, which is reported.
    ::testing::AssertionResult LogLinesAre(const std::vector<std::wstring>& expected);
    // The lines of the last take.
    const std::vector<std::wstring>& TakenLines() const { return taken_; }

    // Replaces "@IC" and "@LC" by the install and launcher config paths.
    std::wstring Expand(std::wstring text) const;

    // Names of the entries in the install folder, sorted.
    std::vector<std::wstring> InstallDirEntries() const;
    // Removes every entry this test may have left in the install folder.
    void ClearInstallDir() const;

    ComApartment com_;
    wrentest::ArrivalLog arrivals_; // before the pipe, which feeds it
    wren::DiagPipeServer pipe_{wren::kDiagnosticPipeName, [this](const wren::DiagLine& line) {
                                   arrivals_.Add(line.text, line.processId);
                               }};
    TLauncherForm form_{L"Wrenstart.exe DIAG", false};
    std::wstring installDir_;
    std::wstring installConfig_;
    std::wstring launcherConfig_;
    bool createdInstallDir_ = false;

  private:
    std::vector<wrentest::Arrival> TakeArrivals(wrentest::SenderSpan& span);

    wrentest::Moment lastTake_ = wrentest::Now();
    std::vector<std::wstring> taken_;
    int markers_ = 0;
};

// File helpers: bytes in and out, and the text of a record file as UTF-8 without byte-order
// mark and trailing line end (UTF-16 files are converted), for comparison with expectations.
void WriteBytes(const std::wstring& path, const std::string& bytes);
std::optional<std::string> ReadBytes(const std::wstring& path);
std::optional<std::string> ReadRecordText(const std::wstring& path);
std::string Utf16File(const std::wstring& text); // UTF-16LE with byte-order mark
using wren::Utf8;
