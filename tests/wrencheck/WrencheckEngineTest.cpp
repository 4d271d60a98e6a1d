// Wrencheck.exe --engine as a release engineer runs it, side by side with the real Wrenhost.exe
// on the same runtime folder: its verdict, exit code and failing step, the box it prints against
// the box the host shows, and what the test engine was asked (the hash call, nothing more).

#include "HeldFile.h"
#include "HostTestSupport.h"
#include "ImageHeader.h"
#include "LauncherHarness.h"
#include "Report.h"
#include "WholeOutput.h"
#include "WrencheckUsage.h"
#include "wren/SystemError.h"
#include "wren/Utf8.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>

using wrentest::Joined;
using wrentest::Lines;
using wrentest::Normalised;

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

// Nothing that starts the engine's work: at most the one API hash call, for the host's version,
// first; afterwards only cef_version_info, once for each of its eight numbers when the runtime
// has it. (The runtime's detach when it is freed is no call.)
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
        if (name == "api_hash" || name == "unload") {
            continue;
        }
        EXPECT_EQ(name + " " + event["name"].Text(), "call cef_version_info");
        ++versionInfoCalls;
    }
    EXPECT_EQ(versionInfoCalls, versionNumbers ? 8u : 0u);
}

// Runtime folders that the build does not make: laid out once for the whole suite.
std::string FileBytes(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct TFolders {
    hosttest::TScratchFolder scratch;
    std::wstring notADll;
    std::wstring cutShort;
    std::wstring program;
    std::wstring armDll;
    std::wstring missingFile;
    std::wstring noFolder;
    std::wstring held; // a copy of the test engine, for another program to hold

    TFolders() {
        notADll = MakeFolder(L"not-a-dll", "<html>The page cannot be found</html>\r\n");
        const std::string engine = FileBytes(hosttest::EngineFolder() + L"\\libcef.dll");
        // A real runtime's first kilobyte: its header says a DLL of this machine, but the file
        // ends there, as after an interrupted copy.
        cutShort = MakeFolder(L"cut-short", engine.substr(0, 1024));
        // A program of this machine in the runtime's place.
        program = MakeFolder(L"program", FileBytes(hosttest::BinFolder() + L"\\Wrenlog.exe"));
        // The runtime with its header's machine type set to ARM64.
        std::string arm = engine;
        const std::size_t pe = static_cast<unsigned char>(arm[0x3C]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(arm[0x3D])) << 8;
        arm[pe + 4] = static_cast<char>(kMachineArm64 & 0xFF);
        arm[pe + 5] = static_cast<char>(kMachineArm64 >> 8);
        armDll = MakeFolder(L"arm64", arm);
        missingFile = scratch.File(L"empty");
        CreateDirectoryW(missingFile.c_str(), nullptr);
        noFolder = scratch.File(L"no-such-folder");
        held = MakeFolder(L"held", engine);
    }

    std::wstring MakeFolder(const std::wstring& name, const std::string& libraryBytes) {
        const std::wstring folder = scratch.File(name);
        CreateDirectoryW(folder.c_str(), nullptr);
        std::ofstream(std::filesystem::path(folder + L"\\libcef.dll"), std::ios::binary)
            << libraryBytes;
        return folder;
    }
};

// Wrencheck's output is compared whole, with the runtime folder shown as <folder>, the size of its
// libcef.dll as <size>, and the box text, which must be the real host's, as <box>.
struct TEngineCase {
    const char* name;
    std::function<std::wstring(const TFolders&)> folder;
    DWORD exitCode;
    std::vector<std::wstring> output; // normalised
    bool hashAsked;                   // Wrencheck called cef_api_hash
    bool versionNumbers = false;      // the runtime exports cef_version_info
    bool held = false;                // another program holds the runtime file without sharing
};

void PrintTo(const TEngineCase& c, std::ostream* os) {
    *os << c.name;
}

std::function<std::wstring(const TFolders&)> Variant(const wchar_t* name) {
    return [name](const TFolders&) { return hosttest::EngineFolder(name); };
}

using Text = std::vector<std::wstring>;

// The parts that many outputs share.
const Text kQuestion = {L"Engine check of \"<folder>\": would Wrenhost.exe (" + wrentest::kBitness +
                        L"-bit) run its children with --wm-cef-dir=<folder>?"};
const Text kGoodPath = {L"1. The path", L"  ok    the folder exists: <folder>\\",
                        L"  ok    the host would load <folder>\\libcef.dll"};
const std::wstring kThisMachine = wrentest::kBitness == L"64" ? L"x64 (64-bit)" : L"x86 (32-bit)";
const Text kGoodFile = {L"2. The file", L"  ok    the file is there (<size> bytes)",
                        L"  ok    a DLL for " + kThisMachine + L", as the host"};
const Text kLoads = {
    L"3. Loading",
    L"  ok    the library loads with the host's flags (LOAD_WITH_ALTERED_SEARCH_PATH)"};
const Text kEveryEntryPoint = {L"4. Entry points",
                               L"  ok    all 8 entry points the host binds are there"};
const Text kHashNotAsked = {
    L"5. The API hash",
    L"        not asked: the host asks for it only when every entry point is there"};
const std::wstring kNoVersionInfo =
    L"        the runtime does not export cef_version_info: its version numbers are not known";

std::wstring SystemError(DWORD code) {
    return L"error " + std::to_wstring(code) + L": " + wren::SystemErrorText(code);
}

Text NotLoaded(DWORD error) {
    const std::wstring notReached =
        L"        not reached: the host stops when the library does not load";
    return {L"3. Loading",
            L"  FAIL  the library does not load with the host's flags "
            L"(LOAD_WITH_ALTERED_SEARCH_PATH): " +
                SystemError(error),
            L"4. Entry points",
            notReached,
            L"5. The API hash",
            notReached};
}

Text BoxVerdict(const std::wstring& step) {
    const std::wstring rule(60, L'-');
    return {L"Verdict: the host would show this box (first failing step: " + step + L"):", rule,
            L"<box>", rule};
}

// Every entry point the host binds, as a runtime that has none of them is told.
const Text kNoEntryPoint = {L"4. Entry points",
                            L"  FAIL  missing entry point cef_api_hash",
                            L"  FAIL  missing entry point cef_execute_process",
                            L"  FAIL  missing entry point cef_register_extension",
                            L"  FAIL  missing entry point cef_process_message_create",
                            L"  FAIL  missing entry point cef_v8_context_get_current_context",
                            L"  FAIL  missing entry point cef_string_utf16_set",
                            L"  FAIL  missing entry point cef_string_utf16_clear",
                            L"  FAIL  missing entry point cef_string_userfree_utf16_free"};

std::function<std::wstring(const TFolders&)> Fixture(const wchar_t* name) {
    return [name](const TFolders&) { return hosttest::BuildFolder() + L"\\fixtures\\" + name; };
}

const TEngineCase kEngineCases[] = {
    {"GoodRuntime", Variant(L"testengine"), 0,
     Joined({kQuestion,
             kGoodPath,
             kGoodFile,
             kLoads,
             kEveryEntryPoint,
             {L"5. The API hash",
              L"  ok    cef_api_hash(15101, 0) returns \"" + kExpectedHash +
                  L"\", the hash the host expects",
              kNoVersionInfo, kWouldRun}}),
     true},
    {"NoExecuteProcessExport", Variant(L"testengine-noexecute"), 1,
     Joined({kQuestion,
             kGoodPath,
             kGoodFile,
             kLoads,
             {L"4. Entry points", L"  FAIL  missing entry point cef_execute_process"},
             kHashNotAsked,
             BoxVerdict(L"4. Entry points")}),
     false},
    {"ADllThatIsNotTheEngine", Fixture(L"wrencheck-foreign"), 1,
     Joined({kQuestion, kGoodPath, kGoodFile, kLoads, kNoEntryPoint, kHashNotAsked,
             BoxVerdict(L"4. Entry points")}),
     false},
    // The runtime's own DLLs beside it are found as the host finds them, although Wrencheck
    // limits its own DLL search to the system folder.
    {"ADllWithItsOwnDllBesideIt", Fixture(L"wrencheck-companion"), 1,
     Joined({kQuestion, kGoodPath, kGoodFile, kLoads, kNoEntryPoint, kHashNotAsked,
             BoxVerdict(L"4. Entry points")}),
     false},
    {"WrongHash", Variant(L"testengine-badhash"), 1,
     Joined({kQuestion,
             kGoodPath,
             kGoodFile,
             kLoads,
             kEveryEntryPoint,
             {L"5. The API hash",
              L"  FAIL  cef_api_hash(15101, 0) returns "
              L"\"0000000000000000000000000000000000000000\"; the host expects \"" +
                  kExpectedHash + L"\"",
              kNoVersionInfo},
             BoxVerdict(L"5. The API hash")}),
     true},
    {"NullHash", Variant(L"testengine-newer"), 1,
     Joined({kQuestion,
             kGoodPath,
             kGoodFile,
             kLoads,
             kEveryEntryPoint,
             {L"5. The API hash",
              L"  FAIL  cef_api_hash(15101, 0) returns NULL: the runtime does not support engine "
              L"API 15101 (the host expects \"" +
                  kExpectedHash + L"\")",
              // The numbers the variant's cef_version_info gives (tests/engine/CMakeLists.txt).
              L"        the runtime's version (cef_version_info): CEF 152.0.5, commit 1234, "
              L"Chromium 152.0.7977.54"},
             BoxVerdict(L"5. The API hash")}),
     true, true},
    {"NotADll", [](const TFolders& f) { return f.notADll; }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file", L"  ok    the file is there (<size> bytes)",
              L"  FAIL  not a DLL: the file has no Windows image header"},
             NotLoaded(ERROR_BAD_EXE_FORMAT),
             BoxVerdict(L"2. The file")}),
     false},
    {"DllOfTheOtherMachine", Fixture(L"wrencheck-othermachine"), 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file", L"  ok    the file is there (<size> bytes)",
              L"  FAIL  a " + kOtherBitness + L"-bit library; use the " + kOtherBitness +
                  L"-bit Wrencheck"},
             NotLoaded(ERROR_BAD_EXE_FORMAT),
             BoxVerdict(L"2. The file")}),
     false},
    // The host loads a program as it would a DLL, and finds none of its entry points.
    {"AProgramOfThisMachine", [](const TFolders& f) { return f.program; }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file", L"  ok    the file is there (<size> bytes)",
              L"  FAIL  a program, not a DLL, for " + kThisMachine},
             kLoads,
             kNoEntryPoint,
             kHashNotAsked,
             BoxVerdict(L"2. The file")}),
     false},
    {"ADllForArm64", [](const TFolders& f) { return f.armDll; }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file", L"  ok    the file is there (<size> bytes)",
              L"  FAIL  a library for ARM64, not for " + kThisMachine + L" as the host"},
             NotLoaded(ERROR_BAD_EXE_FORMAT),
             BoxVerdict(L"2. The file")}),
     false},
    {"DllCutShort", [](const TFolders& f) { return f.cutShort; }, 1,
     Joined({kQuestion, kGoodPath, kGoodFile, NotLoaded(ERROR_BAD_EXE_FORMAT),
             BoxVerdict(L"3. Loading")}),
     false},
    {"MissingFile", [](const TFolders& f) { return f.missingFile; }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file",
              L"  FAIL  no file <folder>\\libcef.dll (" + SystemError(ERROR_FILE_NOT_FOUND) + L")"},
             NotLoaded(ERROR_MOD_NOT_FOUND),
             BoxVerdict(L"2. The file")}),
     false},
    // A bare drive is no relative folder: with the "\" that the host adds, it names the drive's
    // root.
    {"ABareDrive", [](const TFolders&) { return std::wstring(L"C:"); }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file",
              L"  FAIL  no file <folder>\\libcef.dll (" + SystemError(ERROR_FILE_NOT_FOUND) + L")"},
             NotLoaded(ERROR_MOD_NOT_FOUND),
             BoxVerdict(L"2. The file")}),
     false},
    {"FolderDoesNotExist", [](const TFolders& f) { return f.noFolder; }, 1,
     Joined(
         {kQuestion,
          {L"1. The path",
           L"  FAIL  no folder <folder>\\: the host treats it as no folder and looks up the bare "
           L"name libcef.dll beside itself and in the system folder instead",
           L"Verdict: the host would show this box (first failing step: 1. The path), unless "
           L"it finds a libcef.dll beside itself or in the system folder:",
           std::wstring(60, L'-'), L"<box>", std::wstring(60, L'-')}}),
     false},
    // The file is there, but another program holds it without sharing: its header cannot be read.
    {"RuntimeHeldWithoutSharing", [](const TFolders& f) { return f.held; }, 1,
     Joined({kQuestion,
             kGoodPath,
             {L"2. The file",
              L"  FAIL  the file cannot be read (" + SystemError(ERROR_SHARING_VIOLATION) + L")"},
             NotLoaded(ERROR_SHARING_VIOLATION),
             BoxVerdict(L"2. The file")}),
     false, false, true},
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
    const std::wstring library = folder + L"\\libcef.dll";
    const wren::UniqueHandle held =
        c.held ? wrentest::HoldWithoutSharing(library) : wren::UniqueHandle();
    ASSERT_EQ(held.valid(), c.held);

    const TCheckRun check = RunWrencheck(L"--engine " + Quoted(folder));
    EXPECT_EQ(check.exitCode, c.exitCode) << wren::Utf8(check.output);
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
    WIN32_FILE_ATTRIBUTE_DATA file{};
    const bool isFile = GetFileAttributesExW(library.c_str(), GetFileExInfoStandard, &file) &&
                        (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    EXPECT_EQ(
        Normalised(check.output, {{folder, L"<folder>"},
                                  {host.boxText.value_or(L""), L"<box>"},
                                  {isFile ? std::to_wstring(file.nFileSizeLow) : L"", L"<size>"}}),
        Lines(c.output));
}

INSTANTIATE_TEST_SUITE_P(Table, WrencheckEngine, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Wrencheck takes a relative folder from the current folder, and says that the host takes it
// from its own folder instead.
TEST(WrencheckEngineRelative, TakesTheFolderFromTheCurrentFolderAndSaysWhereTheHostLooks) {
    const TCheckRun check = RunWrencheck(L"--engine testengine", hosttest::BuildFolder());
    EXPECT_EQ(check.exitCode, 0u) << wren::Utf8(check.output);
    WIN32_FILE_ATTRIBUTE_DATA file{};
    ASSERT_TRUE(GetFileAttributesExW((hosttest::EngineFolder() + L"\\libcef.dll").c_str(),
                                     GetFileExInfoStandard, &file));
    EXPECT_EQ(Normalised(check.output, {{hosttest::BuildFolder(), L"<build>"},
                                        {std::to_wstring(file.nFileSizeLow), L"<size>"}}),
              Lines(Joined(
                  {{L"Engine check of \"testengine\": would Wrenhost.exe (" + wrentest::kBitness +
                        L"-bit) run its children with --wm-cef-dir=testengine?",
                    L"1. The path",
                    L"        a relative folder: taken here from the current folder "
                    L"(<build>); the host takes it from its own folder",
                    L"  ok    the folder exists: <build>\\testengine\\",
                    L"  ok    the host would load <build>\\testengine\\libcef.dll"},
                   kGoodFile,
                   kLoads,
                   kEveryEntryPoint,
                   {L"5. The API hash",
                    L"  ok    cef_api_hash(15101, 0) returns \"" + kExpectedHash +
                        L"\", the hash the host expects",
                    kNoVersionInfo, kWouldRun}})));
}

TEST(WrencheckEngineUsage, AFolderIsRequired) {
    const struct {
        const wchar_t* arguments;
        const wchar_t* problem;
    } cases[] = {
        {L"--engine", L"Wrencheck: --engine needs a folder\n"},
        // The command-line rule skips a pair of quotes where an argument could begin.
        {L"--engine \"\"", L"Wrencheck: --engine needs a folder\n"},
        {L"--engine a b", L"Wrencheck: too many arguments\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wren::Utf8(c.arguments));
        const TCheckRun check = RunWrencheck(c.arguments);
        EXPECT_EQ(check.exitCode, 2u);
        EXPECT_EQ(check.output, c.problem + kWrencheckUsage);
        EXPECT_TRUE(check.trace.empty());
    }
}

// What Wrencheck makes of a text the runtime returns (its API hash): printable ASCII as it is,
// anything else as "?", at most 128 characters.
TEST(RuntimeText, ShowsPrintableAsciiOfAtMost128Characters) {
    const std::string longest(128, 'a');
    const struct {
        const char* name;
        std::string text;
        std::wstring shown;
    } cases[] = {
        {"empty", "", L""},
        {"the printable ends", " ~", L" ~"},
        {"just outside them", "\x1f\x7f", L"??"},
        {"beyond ASCII", "\xc3\xa9", L"??"},
        {"128 characters", longest, std::wstring(128, L'a')},
        {"129 characters", longest + "b", std::wstring(128, L'a') + L"..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuntimeText(c.text.c_str()), c.shown);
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
