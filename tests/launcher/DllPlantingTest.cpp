// No DLL planted beside a program may run. Windows looks for every DLL that is not a KnownDLL in
// a program's own folder first; Wine prefers its built-in DLLs, but WINEDLLOVERRIDES
// "<name>=n,b" makes it prefer a DLL of that name from the program's folder, which simulates
// Windows' order for that name. A marker DLL of a system name beside a copy of the program shows
// whether any process ever loaded it. The test program runs with the simulation on for every name
// of its table (tests/launcher/CMakeLists.txt); a control run shows that it is in effect.

#include "LauncherHarness.h"
#include "WholeOutput.h"

#include "Wrenmail.Pipes.h"
#include "fLauncher.h"

#include "wren/Utf8.h"

#include <windows.h>

#include <filesystem>

using namespace launchertest;

namespace {

struct PlantedDll {
    const wchar_t* name;
    const char* cannotJudge; // why this name cannot be judged here, or null
};

const char kLoadedByWine[] =
    "under the simulation, Wine's own modules load this DLL before a program's first line even "
    "when the program imports only kernel32 (Wine's doing, not Windows'), so a marker of this "
    "name runs whatever the launcher does: it cannot be judged here";

// System DLLs that the launcher, or the system DLLs it uses, load and that are no KnownDLLs. On
// Windows, which of them a process loads depends on the system DLLs of its version; under Wine,
// crypt32, wintrust, bcrypt and uxtheme are the ones on the launcher's path (a launcher that
// imported crypt32 and wintrust and did not limit its search ran exactly those four markers),
// and the others are judged as far as Wine's own DLLs load them.
const PlantedDll kPlantedDlls[] = {
    {L"crypt32", nullptr},       {L"wintrust", nullptr},      {L"bcrypt", nullptr},
    {L"uxtheme", nullptr},       {L"propsys", nullptr},       {L"userenv", nullptr},
    {L"msasn1", nullptr},        {L"cryptsp", nullptr},       {L"cryptbase", nullptr},
    {L"dwmapi", nullptr},        {L"windowscodecs", nullptr}, {L"iphlpapi", nullptr},
    {L"dnsapi", nullptr},        {L"sspicli", nullptr},       {L"wldp", nullptr},
    {L"msxml6", nullptr},        {L"rsaenh", nullptr},        {L"version", kLoadedByWine},
    {L"dbghelp", kLoadedByWine},
};

void PrintTo(const PlantedDll& dll, std::ostream* os) {
    *os << std::filesystem::path(dll.name).string();
}

// A folder with a copy of `program` and a marker DLL under each of `names`.
std::wstring PlantBeside(const std::wstring& folder, const std::wstring& program,
                         const std::vector<std::wstring>& names) {
    std::filesystem::create_directories(std::filesystem::path(folder));
    const std::filesystem::path copy =
        std::filesystem::path(folder) / std::filesystem::path(program).filename();
    std::filesystem::copy_file(std::filesystem::path(program), copy,
                               std::filesystem::copy_options::overwrite_existing);
    for (const std::wstring& name : names) {
        std::filesystem::copy_file(std::filesystem::path(BinDir() + L"\\wrendllmarker.dll"),
                                   std::filesystem::path(folder) / (name + L".dll"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return copy.wstring();
}

class DllPlanting : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        marks_ = scratchDir_ + L"\\marks.txt";
    }

    // Runs the control program beside markers of `names`: each marker must run, or the
    // simulation is not in effect and a clean result would prove nothing.
    void ExpectTheSimulationWorks(const std::wstring& folder,
                                  const std::vector<std::wstring>& names) {
        const std::wstring probe = PlantBeside(folder, BinDir() + L"\\wrenloadprobe.exe", {});
        for (const std::wstring& name : names) {
            const Process control = Start(probe, Quoted(probe) + L" " + name + L".dll");
            ASSERT_TRUE(control.WaitEnded(wrentest::kHangBound));
            EXPECT_NE(ReadUtf8File(marks_).find(folder + L"\\" + name + L".dll"),
                      std::wstring::npos)
                << "the control did not load the marker " << std::filesystem::path(name).string();
        }
        std::filesystem::remove(std::filesystem::path(marks_));
    }

    std::wstring marks_;
};

class LauncherDllPlanting : public DllPlanting, public ::testing::WithParamInterface<PlantedDll> {};

TEST_P(LauncherDllPlanting, MarkerBesideTheLauncherNeverRunsAndTheClientStarts) {
    const PlantedDll& dll = GetParam();
    if (dll.cannotJudge != nullptr) {
        GTEST_SKIP() << dll.cannotJudge;
    }
    const std::vector<std::wstring> names{dll.name};
    // A folder per name: a launcher that a marker brought down may still hold its folder.
    const std::wstring folder = scratchDir_ + L"\\planted-" + dll.name;
    const std::wstring launcher = PlantBeside(folder, WrenstartPath(), names);
    const ScopedEnvironment marker(L"WREN_DLL_MARKER_FILE", marks_);
    ExpectTheSimulationWorks(folder, names);

    InstallClient(FromBuildPath(WREN_SIGNED_CLIENT));
    WriteLauncherConfig(L"1.0.0", TLauncherForm::GetBitness());
    const Process run = Start(launcher, L"Wrenstart.exe DIAG planted");
    ASSERT_TRUE(run.WaitEnded(wrentest::kHangBound));
    EXPECT_EQ(run.ExitCode(), 0u);

    EXPECT_EQ(ClientRecords(1),
              std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0")) + L"  DIAG planted"});
    EXPECT_TRUE(SentLines(RunOf(run),
                          Concat(FoundConfigLines(), {L"Starting Wrenmail at :" +
                                                      ClientPath(L"1.0.0") + L"  DIAG planted"})));
    EXPECT_EQ(ReadUtf8File(marks_), L"") << "a planted DLL ran";
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherDllPlanting, ::testing::ValuesIn(kPlantedDlls),
                         [](const auto& info) {
                             return std::filesystem::path(info.param.name).string();
                         });

// The programs of a release's tools/ folder, each as a support engineer runs it from wherever it
// was copied (a downloads folder): beside markers of every name that can be judged, it does its
// work and loads none of them.
class ToolDllPlanting;
struct PlantedTool {
    const wchar_t* program; // its file name in the build's bin folder and in a release's tools/
    void (ToolDllPlanting::*work)(const std::wstring& copy); // runs the copy, checks its work
};

void PrintTo(const PlantedTool& tool, std::ostream* os) {
    *os << std::filesystem::path(tool.program).stem().string();
}

class ToolDllPlanting : public DllPlanting, public ::testing::WithParamInterface<PlantedTool> {
  public:
    // The log viewer serves the pipe (in place of the fixture's server) and gets a line.
    void ServesThePipe(const std::wstring& viewer) {
        pipe_.reset();
        const Process run = Start(viewer, Quoted(viewer), CREATE_NO_WINDOW);
        const bool served = WaitUntil([&] {
                                try {
                                    TPBPipeClient::SendData(DiagnosticPipePath, L"planted");
                                    return true;
                                } catch (const std::exception&) {
                                    return !run.Running(); // a viewer that ended will never serve
                                }
                            }) &&
                            run.Running();
        EXPECT_TRUE(served) << "the viewer did not serve the pipe";
    }

    // Wrencheck explains what the launcher would do for this user: the records, the signature
    // check of the installed client, the instance mutex and the running clients.
    void ExplainsTheInstall(const std::wstring& wrencheck) {
        InstallClient(FromBuildPath(WREN_SIGNED_CLIENT));
        WriteLauncherConfig(L"1.0.0", TLauncherForm::GetBitness());
        const std::wstring output = RunToItsEnd(wrencheck, Quoted(wrencheck));
        EXPECT_EQ(exitCode_, 0u) << wren::Utf8(output);
        EXPECT_NE(output.find(L"Verdict: the launcher would start " + ClientPath(L"1.0.0") + L"."),
                  std::wstring::npos)
            << wren::Utf8(output);
    }

    // wrendebug runs the launcher as a debugger and prints its lines.
    void DebugsTheLauncher(const std::wstring& wrendebug) {
        InstallClient(FromBuildPath(WREN_SIGNED_CLIENT));
        WriteLauncherConfig(L"1.0.0", TLauncherForm::GetBitness());
        std::wstring output = RunToItsEnd(wrendebug, Quoted(wrendebug) + L" " +
                                                         Quoted(WrenstartPath()) + L" planted");
        std::erase(output, L'\r'); // its standard output is a text stream
        EXPECT_EQ(exitCode_, 0u) << wren::Utf8(output);
        EXPECT_EQ(
            wrentest::Normalised(output),
            wrentest::Lines(Concat(FoundConfigLines(),
                                   {L"Starting Wrenmail at :" + ClientPath(L"1.0.0") + L"  planted",
                                    L"exit code: 0"})));
        EXPECT_EQ(ClientRecords(1),
                  std::vector<std::wstring>{Quoted(ClientPath(L"1.0.0")) + L"  planted"});
    }

  private:
    // Runs a console program to its end; gives its standard output and error, keeps its exit code.
    std::wstring RunToItsEnd(const std::wstring& program, const std::wstring& commandLine) {
        const std::wstring outputPath = scratchDir_ + L"\\output.txt";
        {
            const Process run = StartWithOutput(program, commandLine, outputPath);
            EXPECT_TRUE(run.WaitEnded(wrentest::kHangBound));
            exitCode_ = run.ExitCode();
        }
        return ReadUtf8File(outputPath);
    }

    DWORD exitCode_ = STILL_ACTIVE;
};

const PlantedTool kPlantedTools[] = {
    {L"Wrenlog.exe", &ToolDllPlanting::ServesThePipe},
    {L"Wrencheck.exe", &ToolDllPlanting::ExplainsTheInstall},
    {L"wrendebug.exe", &ToolDllPlanting::DebugsTheLauncher},
};

TEST_P(ToolDllPlanting, MarkersBesideTheToolNeverRunWhileItWorks) {
    const PlantedTool& tool = GetParam();
    std::vector<std::wstring> names;
    for (const PlantedDll& dll : kPlantedDlls) {
        if (dll.cannotJudge == nullptr) {
            names.push_back(dll.name);
        }
    }
    const std::wstring folder = scratchDir_ + L"\\downloads";
    const std::wstring copy = PlantBeside(folder, BinDir() + L"\\" + tool.program, names);
    const ScopedEnvironment marker(L"WREN_DLL_MARKER_FILE", marks_);
    ExpectTheSimulationWorks(folder, names);

    (this->*tool.work)(copy);
    EXPECT_EQ(ReadUtf8File(marks_), L"") << "a planted DLL ran";
}

INSTANTIATE_TEST_SUITE_P(Table, ToolDllPlanting, ::testing::ValuesIn(kPlantedTools),
                         [](const auto& info) {
                             return std::filesystem::path(info.param.program).stem().string();
                         });

// The table covers what a release puts in tools/ (the build's list).
TEST(ToolDllPlantingTable, HasARowForEveryToolOfARelease) {
    std::string rows;
    for (const PlantedTool& tool : kPlantedTools) {
        if (!rows.empty()) {
            rows += ',';
        }
        rows += std::filesystem::path(tool.program).stem().string();
    }
    EXPECT_EQ(rows, WREN_RELEASE_TOOLS);
}

} // namespace
