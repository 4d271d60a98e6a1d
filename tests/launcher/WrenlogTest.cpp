// The diagnostic log viewer as a support engineer runs it: Wrenlog.exe serving the pipe, the
// launcher in diagnostic mode, the lines printed and written to the file.

#include "LauncherHarness.h"

#include "Wrenmail.Pipes.h"

#include <windows.h>

#include <cstring>
#include <filesystem>

using namespace launchertest;

namespace {

class Wrenlog : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        pipe_.reset(); // the viewer serves the pipe here
        // Files of this test's own: under Wine (seen in the emulated 32-bit machine) the viewer
        // of the previous test may still hold its files open for a while after its end.
        const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::wstring stem =
            InstallDir() + L"\\..\\wrenlog-" + std::wstring(test, test + std::strlen(test));
        outputPath_ = stem + L"-out.txt";
        filePath_ = stem + L"-file.txt";
        std::filesystem::remove(std::filesystem::path(outputPath_));
        std::filesystem::remove(std::filesystem::path(filePath_));
        StartViewer();
    }
    void TearDown() override {
        viewer_ = Process();
        LauncherTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(outputPath_), ignored);
        std::filesystem::remove(std::filesystem::path(filePath_), ignored);
    }

    void StartViewer() {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        const wren::UniqueHandle output(CreateFileW(outputPath_.c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(output.valid());
        STARTUPINFOW startupInfo{};
        startupInfo.cb = sizeof(startupInfo);
        startupInfo.dwFlags = STARTF_USESTDHANDLES;
        startupInfo.hStdOutput = output.get();
        startupInfo.hStdError = output.get();
        std::wstring commandLine = L"Wrenlog.exe -o " + Quoted(filePath_);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW((BinDir() + L"\\Wrenlog.exe").c_str(), commandLine.data(),
                                   nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &startupInfo, &info));
        viewer_ = Process(info.hProcess);
        viewer_.thread.reset(info.hThread);
        // Every instance of the pipe is there once the viewer says that it listens.
        for (int i = 0; i < 1000 &&
                        ReadUtf8File(outputPath_).find(L"Wrenlog: listening") == std::wstring::npos;
             ++i) {
            Sleep(20);
        }
    }

    Process viewer_;
    std::wstring outputPath_;
    std::wstring filePath_;
};

TEST_F(Wrenlog, AnswersEveryLineWithinTheLaunchersReplyBuffer) {
    // CallNamedPipeW with a 4-byte reply buffer fails on a byte-mode pipe or a longer reply.
    EXPECT_NO_THROW(TPBPipeClient::SendData(DiagnosticPipePath, L"one \u00e9\r\ntwo"));
    // Several instances: two clients can be connected at the same time.
    const wren::UniqueHandle first(CreateFileW(wren::kDiagnosticPipeName,
                                               GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    const wren::UniqueHandle second(CreateFileW(wren::kDiagnosticPipeName,
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(first.valid());
    EXPECT_TRUE(second.valid());
}

TEST_F(Wrenlog, PrintsTheLaunchersLinesAsTheyArriveAndWritesThemToTheFile) {
    WriteLauncherConfig(L"3.1", wrentest::kBitness);
    RunLauncher(L"Wrenstart.exe DIAG");
    const std::vector<std::wstring> expected = {L"No install config at : " + InstallConfigPath(),
                                                L"Found config at : " + LauncherConfigPath(),
                                                L"No executeable found at: " + ClientPath(L"3.1")};
    EXPECT_EQ(SplitLines(ReadUtf8File(filePath_)), expected);
    std::vector<std::wstring> printed = SplitLines(ReadUtf8File(outputPath_));
    std::erase_if(printed,
                  [](const std::wstring& line) { return line.rfind(L"Wrenlog:", 0) == 0; });
    EXPECT_EQ(printed, expected);
}

} // namespace
