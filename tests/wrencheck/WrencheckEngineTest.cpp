// Wrencheck.exe --engine as a release engineer runs it, side by side with the real Wrenhost.exe
// on the same runtime folder: its verdict, exit code and failing step, the box it prints against
// the box the host shows, and what the test engine was asked (the hash call, nothing more).

#include "HostTestSupport.h"
#include "ImageHeader.h"
#include "LauncherHarness.h"
#include "wren/Utf8.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using hosttest::EventsOf;
using launchertest::Quoted;
using testengine::JsonValue;

const std::wstring kOtherBitness = wrentest::kBitness == L"64" ? L"32" : L"64";
const std::wstring kExpectedHash = L"5933e18e1d2879e23205c70c637bf817c3f32454";
const std::wstring kWouldRun = L"Verdict: the host would run its children with this runtime.";
const std::wstring kBoxRule = L"\n" + std::wstring(60, L'-') + L"\n";

struct TCheckRun {
    DWORD exitCode = STILL_ACTIVE;
    std::wstring output; // standard output and error together
    std::vector<JsonValue> trace;
};

// Runs Wrencheck.exe with `arguments` in `currentFolder` to its end, with the test engine
// tracing every call of its exports.
TCheckRun RunWrencheck(const std::wstring& arguments,
                       const std::wstring& currentFolder = hosttest::BinFolder()) {
    const hosttest::TScratchFolder scratch;
    hosttest::WriteScenario(scratch.File(L"scenario.jsonl"), {});
    const hosttest::TEngineEnvironment environment(scratch.File(L"scenario.jsonl"),
                                                   scratch.File(L"trace.jsonl"));
    const launchertest::ScopedEnvironment traceCalls(L"WREN_TEST_ENGINE_TRACE_CALLS", L"1");
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    SetCurrentDirectoryW(currentFolder.c_str());
    TCheckRun run;
    {
        const launchertest::Process process =
            launchertest::StartWithOutput(hosttest::BinFolder() + L"\\Wrencheck.exe",
                                          L"Wrencheck.exe " + arguments, scratch.File(L"out.txt"));
        SetCurrentDirectoryW(previousFolder);
        if (!process.Started()) {
            return run;
        }
        EXPECT_TRUE(process.WaitEnded(std::chrono::seconds(60))) << "Wrencheck.exe did not end";
        run.exitCode = process.ExitCode();
    }
    run.output = launchertest::ReadUtf8File(scratch.File(L"out.txt"));
    run.trace = hosttest::ReadTrace(scratch.File(L"trace.jsonl"));
    return run;
}

// The box text between the two rules of Wrencheck's verdict, exactly as printed.
std::optional<std::wstring> PrintedBox(const std::wstring& output) {
    const std::size_t first = output.find(kBoxRule);
    if (first == std::wstring::npos) {
        return std::nullopt;
    }
    const std::size_t begin = first + kBoxRule.size();
    const std::size_t end = output.find(kBoxRule, begin);
    if (end == std::wstring::npos) {
        return std::nullopt;
    }
    return output.substr(begin, end - begin);
}

// The step the verdict names as the first that fails ("" when it names none).
std::wstring FailingStep(const std::wstring& output) {
    const std::wstring marker = L"(first failing step: ";
    const std::size_t at = output.find(marker);
    if (at == std::wstring::npos) {
        return {};
    }
    const std::size_t begin = at + marker.size();
    return output.substr(begin, output.find(L')', begin) - begin);
}

// Nothing that starts the engine's work: at most the one API hash call, for the host's version,
// first; afterwards only cef_version_info, once for each of its eight numbers when the runtime
// has it.
void ExpectOnlyTheHashCall(const std::vector<JsonValue>& trace, bool hashAsked,
                           bool versionNumbers) {
    const std::vector<JsonValue> hashes = EventsOf(trace, "api_hash");
    ASSERT_EQ(hashes.size(), hashAsked ? 1u : 0u);
    if (hashAsked) {
        EXPECT_EQ(trace.front()["event"].Text(), "api_hash");
        EXPECT_EQ(hashes[0]["version"].number, 15101);
        EXPECT_EQ(hashes[0]["entry"].number, 0);
    }
    std::size_t versionInfoCalls = 0;
    for (const JsonValue& event : trace) {
        const std::string name = event["event"].Text();
        if (name == "api_hash") {
            continue;
        }
        EXPECT_EQ(name + " " + event["name"].Text(), "call cef_version_info");
        ++versionInfoCalls;
    }
    EXPECT_EQ(versionInfoCalls, versionNumbers ? 8u : 0u);
}

// Runtime folders that the build does not make: laid out once for the whole suite.
struct TFolders {
    hosttest::TScratchFolder scratch;
    std::wstring notADll;
    std::wstring cutShort;
    std::wstring missingFile;
    std::wstring noFolder;

    TFolders() {
        notADll = MakeFolder(L"not-a-dll", "<html>The page cannot be found</html>\r\n");
        // A real runtime's first kilobyte: its header says a DLL of this machine, but the file
        // ends there, as after an interrupted copy.
        std::ifstream engine(std::filesystem::path(hosttest::EngineFolder() + L"\\libcef.dll"),
                             std::ios::binary);
        std::string head(1024, '\0');
        engine.read(head.data(), static_cast<std::streamsize>(head.size()));
        cutShort = MakeFolder(L"cut-short", head);
        missingFile = scratch.File(L"empty");
        CreateDirectoryW(missingFile.c_str(), nullptr);
        noFolder = scratch.File(L"no-such-folder");
    }

    std::wstring MakeFolder(const std::wstring& name, const std::string& libraryBytes) {
        const std::wstring folder = scratch.File(name);
        CreateDirectoryW(folder.c_str(), nullptr);
        std::ofstream(std::filesystem::path(folder + L"\\libcef.dll"), std::ios::binary)
            << libraryBytes;
        return folder;
    }
};

struct TEngineCase {
    const char* name;
    std::function<std::wstring(const TFolders&)> folder;
    DWORD exitCode;
    std::wstring failingStep;        // "" when the host would run
    std::vector<std::wstring> texts; // each must appear in Wrencheck's output
    bool hashAsked;                  // Wrencheck called cef_api_hash
    bool versionNumbers = false;     // the runtime exports cef_version_info
};

void PrintTo(const TEngineCase& c, std::ostream* os) {
    *os << c.name;
}

std::function<std::wstring(const TFolders&)> Variant(const wchar_t* name) {
    return [name](const TFolders&) { return hosttest::EngineFolder(name); };
}

const TEngineCase kEngineCases[] = {
    {"GoodRuntime",
     Variant(L"testengine"),
     0,
     L"",
     {L"ok    the host would load " + hosttest::EngineFolder() + L"\\libcef.dll",
      L"ok    a DLL for ", L"ok    the library loads with the host's flags",
      L"ok    all 8 entry points the host binds are there",
      L"ok    cef_api_hash(15101, 0) returns \"" + kExpectedHash + L"\", the hash the host expects",
      L"the runtime does not export cef_version_info", kWouldRun},
     true},
    {"NoExecuteProcessExport",
     Variant(L"testengine-noexecute"),
     1,
     L"4. Entry points",
     {L"FAIL  missing entry point cef_execute_process\n",
      L"not asked: the host asks for it only when every entry point is there"},
     false},
    {"ADllThatIsNotTheEngine",
     [](const TFolders&) { return hosttest::BuildFolder() + L"\\fixtures\\wrencheck-foreign"; },
     1,
     L"4. Entry points",
     {L"ok    the library loads with the host's flags", L"FAIL  missing entry point cef_api_hash\n",
      L"FAIL  missing entry point cef_execute_process\n",
      L"FAIL  missing entry point cef_string_userfree_utf16_free\n"},
     false},
    // The runtime's own DLLs beside it are found as the host finds them, although Wrencheck
    // limits its own DLL search to the system folder.
    {"ADllWithItsOwnDllBesideIt",
     [](const TFolders&) { return hosttest::BuildFolder() + L"\\fixtures\\wrencheck-companion"; },
     1,
     L"4. Entry points",
     {L"ok    the library loads with the host's flags"},
     false},
    {"WrongHash",
     Variant(L"testengine-badhash"),
     1,
     L"5. The API hash",
     {L"FAIL  cef_api_hash(15101, 0) returns \"0000000000000000000000000000000000000000\"; the "
      L"host expects \"" +
      kExpectedHash + L"\""},
     true},
    {"NullHash",
     Variant(L"testengine-newer"),
     1,
     L"5. The API hash",
     {L"FAIL  cef_api_hash(15101, 0) returns NULL: the runtime does not support engine API 15101",
      // The numbers the variant's cef_version_info gives (tests/engine/CMakeLists.txt).
      L"the runtime's version (cef_version_info): CEF 152.0.5, commit 1234, Chromium "
      L"152.0.7977.54"},
     true,
     true},
    {"NotADll",
     [](const TFolders& f) { return f.notADll; },
     1,
     L"2. The file",
     {L"FAIL  not a DLL: the file has no Windows image header",
      L"FAIL  the library does not load with the host's flags"},
     false},
    {"DllOfTheOtherMachine",
     [](const TFolders&) {
         return hosttest::BuildFolder() + L"\\fixtures\\wrencheck-othermachine";
     },
     1,
     L"2. The file",
     {L"FAIL  a " + kOtherBitness + L"-bit library; use the " + kOtherBitness + L"-bit Wrencheck",
      L"FAIL  the library does not load with the host's flags"},
     false},
    {"DllCutShort",
     [](const TFolders& f) { return f.cutShort; },
     1,
     L"3. Loading",
     {L"ok    a DLL for ", L"FAIL  the library does not load with the host's flags "
                           L"(LOAD_WITH_ALTERED_SEARCH_PATH): error "},
     false},
    {"MissingFile",
     [](const TFolders& f) { return f.missingFile; },
     1,
     L"2. The file",
     {L"FAIL  no file ", L"FAIL  the library does not load with the host's flags"},
     false},
    {"FolderDoesNotExist",
     [](const TFolders& f) { return f.noFolder; },
     1,
     L"1. The path",
     {L"FAIL  no folder ", L"the host treats it as no folder and looks up the bare name "
                           L"libcef.dll beside itself and in the system folder"},
     false},
};

class WrencheckEngine : public ::testing::TestWithParam<TEngineCase> {
  protected:
    static void SetUpTestSuite() { folders_ = new TFolders(); }
    static void TearDownTestSuite() {
        delete folders_;
        folders_ = nullptr;
    }
    static TFolders* folders_;
};

TFolders* WrencheckEngine::folders_ = nullptr;

TEST_P(WrencheckEngine, ExplainsWhatTheHostDoesWithTheFolder) {
    const TEngineCase& c = GetParam();
    const std::wstring folder = c.folder(*folders_);

    const TCheckRun check = RunWrencheck(L"--engine " + Quoted(folder));
    EXPECT_EQ(check.exitCode, c.exitCode) << wren::Utf8(check.output);
    EXPECT_EQ(FailingStep(check.output), c.failingStep) << wren::Utf8(check.output);
    for (const std::wstring& text : c.texts) {
        EXPECT_NE(check.output.find(text), std::wstring::npos)
            << "missing: " << wren::Utf8(text) << "\nin:\n"
            << wren::Utf8(check.output);
    }
    ExpectOnlyTheHashCall(check.trace, c.hashAsked, c.versionNumbers);

    // The real host, as the engine starts a renderer child with this folder.
    const hosttest::THostResult host =
        hosttest::RunHost(L"--type=renderer " + Quoted(L"--wm-cef-dir=" + folder));
    const std::optional<std::wstring> printed = PrintedBox(check.output);
    if (c.exitCode == 0) {
        EXPECT_FALSE(host.boxText) << wren::Utf8(*host.boxText);
        EXPECT_EQ(EventsOf(host.trace, "execute_process").size(), 1u);
        EXPECT_FALSE(printed);
    } else {
        ASSERT_TRUE(host.boxText) << "the host showed no box";
        ASSERT_TRUE(printed) << wren::Utf8(check.output);
        EXPECT_EQ(*printed, *host.boxText);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WrencheckEngine, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wrencheck takes a relative folder from the current folder, and says that the host takes it
// from its own folder instead.
TEST(WrencheckEngineRelative, TakesTheFolderFromTheCurrentFolderAndSaysWhereTheHostLooks) {
    const TCheckRun check = RunWrencheck(L"--engine testengine", hosttest::BuildFolder());
    EXPECT_EQ(check.exitCode, 0u) << wren::Utf8(check.output);
    for (const std::wstring& text : {
             L"a relative folder: taken here from the current folder (" + hosttest::BuildFolder() +
                 L"); the host takes it from its own folder",
             L"ok    the folder exists: " + hosttest::EngineFolder() + L"\\",
             kWouldRun,
         }) {
        EXPECT_NE(check.output.find(text), std::wstring::npos)
            << "missing: " << wren::Utf8(text) << "\nin:\n"
            << wren::Utf8(check.output);
    }
}

TEST(WrencheckEngineUsage, AFolderIsRequired) {
    const struct {
        const wchar_t* arguments;
        const wchar_t* problem;
    } cases[] = {
        {L"--engine", L"Wrencheck: --engine needs a folder"},
        // The command-line rule skips a pair of quotes where an argument could begin.
        {L"--engine \"\"", L"Wrencheck: --engine needs a folder"},
        {L"--engine a b", L"Wrencheck: too many arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wren::Utf8(c.arguments));
        const TCheckRun check = RunWrencheck(c.arguments);
        EXPECT_EQ(check.exitCode, 2u);
        EXPECT_NE(check.output.find(c.problem), std::wstring::npos) << wren::Utf8(check.output);
        EXPECT_NE(check.output.find(L"usage: Wrencheck.exe"), std::wstring::npos);
        EXPECT_TRUE(check.trace.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The header reader on the smallest byte strings that show each rule.

std::vector<unsigned char> Image(std::uint32_t peOffset, std::size_t size, std::uint16_t machine,
                                 std::uint16_t characteristics) {
    std::vector<unsigned char> bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) {
        bytes[0x3C + i] = static_cast<unsigned char>(peOffset >> (8 * i));
    }
    if (std::uint64_t{peOffset} + 24 <= size) {
        bytes[peOffset] = 'P';
        bytes[peOffset + 1] = 'E';
        bytes[peOffset + 4] = static_cast<unsigned char>(machine);
        bytes[peOffset + 5] = static_cast<unsigned char>(machine >> 8);
        bytes[peOffset + 22] = static_cast<unsigned char>(characteristics);
        bytes[peOffset + 23] = static_cast<unsigned char>(characteristics >> 8);
    }
    return bytes;
}

TEST(ImageHeader, ReadsMachineAndDllFlagWithinTheBytesOnly) {
    constexpr std::uint16_t kDll = 0x2102;
    constexpr std::uint16_t kExe = 0x0102;
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool isImage;
        std::uint16_t machine;
        bool isDll;
    } cases[] = {
        {"empty", {}, false, 0, false},
        {"text", {'<', 'h', 't', 'm', 'l', '>'}, false, 0, false},
        {"x86 DLL", Image(0x80, 0x200, kMachineI386, kDll), true, kMachineI386, true},
        {"x64 DLL", Image(0x80, 0x200, kMachineAmd64, kDll), true, kMachineAmd64, true},
        {"ARM64 program", Image(0x80, 0x200, kMachineArm64, kExe), true, kMachineArm64, false},
        {"file header cut short", Image(0x80, 0x80 + 23, kMachineI386, kDll), false, 0, false},
        {"file header ends with the bytes", Image(0x80, 0x80 + 24, kMachineI386, kDll), true,
         kMachineI386, true},
        {"PE offset beyond the bytes", Image(0x400, 0x200, kMachineI386, kDll), false, 0, false},
        // Added to the offset, the header's size would wrap around in 32-bit arithmetic.
        {"PE offset near 4 GiB", Image(0xFFFFFFF0u, 0x200, kMachineI386, kDll), false, 0, false},
        {"no PE signature",
         [] {
             auto bytes = Image(0x80, 0x200, kMachineI386, kDll);
             bytes[0x81] = 'X';
             return bytes;
         }(),
         false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TImageHeader header = ReadImageHeader(c.bytes);
        EXPECT_EQ(header.isImage, c.isImage);
        EXPECT_EQ(header.machine, c.machine);
        EXPECT_EQ(header.isDll, c.isDll);
    }
}

} // namespace
