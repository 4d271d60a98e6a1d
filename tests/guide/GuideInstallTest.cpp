// The installer's examples of the integrator's guide, checked against the real programs of this
// build: the layout and the install config of this build's bitness, written by the guide's own
// writer function, are taken over by the real Wrenstart.exe, which starts the client the layout
// names; the log lines and Wrencheck's verdict are the ones the guide shows; every command line
// of Wrenstart.exe and Wrencheck.exe in the guide is run as it stands.

#include "GuideBlocks.h"
#include "LauncherHarness.h"

#include "fLauncher.h"
#include "wren/CommandLine.h"
#include "wren/Handles.h"
#include "wren/Utf8.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace launchertest;

// The guide's example, compiled as it stands there (GuideInstallWriter.cpp).
bool WriteInstallConfig(const std::filesystem::path& installFolder, const std::wstring& bitness,
                        const std::string& configUtf8);

namespace {

std::wstring Trim(std::wstring text) {
    const std::size_t first = text.find_first_not_of(L" \t\r");
    const std::size_t last = text.find_last_not_of(L" \t\r");
    return first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

std::wstring LocalAppData() {
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer),
              S_OK);
    return buffer;
}

// The guide writes the per-user folder as %LOCALAPPDATA%.
std::wstring Expanded(std::wstring text) {
    static const std::wstring kVariable = L"%LOCALAPPDATA%";
    for (std::size_t at; (at = text.find(kVariable)) != std::wstring::npos;) {
        text.replace(at, kVariable.size(), LocalAppData());
    }
    return text;
}

// The examples of one kind that concern this build: those for its bitness and those for both.
std::vector<const GuideBlock*> Examples(const std::string& kind) {
    std::vector<const GuideBlock*> found;
    for (const GuideBlock& block : kGuideBlocks) {
        const std::string bitness = block.bitness;
        if (block.kind == kind && (bitness.empty() || wren::Utf16(bitness) == wrentest::kBitness)) {
            found.push_back(&block);
        }
    }
    return found;
}

const GuideBlock& TheExample(const std::string& kind) {
    const std::vector<const GuideBlock*> found = Examples(kind);
    if (found.size() != 1) {
        ADD_FAILURE() << "the guide has " << found.size() << " examples \"" << kind << "\" for the "
                      << wren::Utf8(wrentest::kBitness) << "-bit launcher; one is expected";
        static const GuideBlock kNone{0, "", "", ""};
        return kNone;
    }
    return *found.front();
}

std::vector<std::wstring> LinesOf(const GuideBlock& block) {
    std::vector<std::wstring> lines = SplitLines(wren::Utf16(block.text));
    for (std::wstring& line : lines) {
        line = Expanded(line);
    }
    return lines;
}

// Every command line of the guide that runs `program`, as the guide writes it.
std::vector<std::wstring> CommandLines(const std::wstring& program) {
    std::vector<std::wstring> commands;
    for (const GuideBlock* block : Examples("command")) {
        for (const std::wstring& line : SplitLines(wren::Utf16(block->text))) {
            if (line.rfind(program + L" ", 0) == 0 || line == program) {
                commands.push_back(line);
            }
        }
    }
    return commands;
}

// A line of the guide with placeholders ("<the parser's reason>") against a real line: each
// placeholder stands for some text, everything else must be equal.
bool MatchesLine(const std::wstring& pattern, const std::wstring& actual) {
    std::wstring expression;
    for (const wchar_t c : pattern) {
        if (std::wcschr(L"\\^$.|?*+()[]{}", c) != nullptr) {
            expression += L'\\';
        }
        expression += c;
    }
    expression = std::regex_replace(expression, std::wregex(L"<[^<>]+>"), L".+");
    return std::regex_match(actual, std::wregex(expression));
}

// The blank-separated words of a simple command line.
std::vector<std::wstring> SplitWords(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::wistringstream stream(text);
    for (std::wstring word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Exists(const std::wstring& path) {
    return std::filesystem::exists(std::filesystem::path(path));
}

struct Record {
    std::wstring version;
    std::wstring bitness;
};

Record ReadRecord(const std::wstring& path) {
    const wren::ComApartment com;
    TLauncherForm reader(L"Wrenstart.exe", false);
    Record record;
    reader.GetVersionFromConfig(path, record.version, record.bitness);
    return record;
}

// The version that the guide's install config example for this bitness names.
std::wstring ExampleVersion() {
    const std::wstring text = wren::Utf16(TheExample("install-config").text);
    std::wsmatch match;
    EXPECT_TRUE(
        std::regex_search(text, match, std::wregex(L"<Current[^>]*\\sversion=\"([^\"]*)\"")))
        << "the example names no version";
    return match.size() > 1 ? match[1].str() : std::wstring();
}

std::wstring SignedClient() {
    return FromBuildPath(WREN_SIGNED_CLIENT);
}

// The guide's writer, for this build's launcher, into the install folder.
bool WriteWithTheGuidesWriter(const std::string& config) {
    return ::WriteInstallConfig(std::filesystem::path(InstallDir()), wrentest::kBitness, config);
}

class GuideInstall : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        version_ = ExampleVersion();
        ASSERT_FALSE(version_.empty());
    }

    // The client path of the guide's layout for this bitness, checked against the layout the
    // launcher uses: Main\<version>\<bitness>\Wrenmail<bitness>.exe in the install folder.
    std::wstring LayoutClientPath() {
        const std::vector<std::wstring> lines = LinesOf(TheExample("layout"));
        if (lines.empty()) {
            ADD_FAILURE() << "the layout example is empty";
            return {};
        }
        EXPECT_EQ(lines.front(), InstallDir() + L"\\") << "the layout's first line: the folder";
        std::vector<std::wstring> entries;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::wstring entry = Trim(lines[i]);
            entries.push_back(entry.substr(0, entry.find(L' ')));
        }
        const std::wstring client =
            L"Main\\" + version_ + L"\\" + wrentest::kBitness + L"\\" + wrentest::kClientExe;
        for (const std::wstring& expected :
             {wrentest::kInstallConfig, wrentest::kLauncherConfig, client}) {
            EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end())
                << "the layout does not list " << wren::Utf8(expected);
        }
        return InstallDir() + L"\\" + client;
    }

    // What the installer does: the client in its folder, then the install config, written by
    // the guide's function.
    void Install(const std::string& config) {
        InstallClient(SignedClient(), version_);
        ASSERT_TRUE(Exists(LayoutClientPath()));
        ASSERT_TRUE(WriteWithTheGuidesWriter(config));
    }

    std::wstring version_;
};

// ---------------------------------------------------------------------------------------------

// The launcher arguments that the guide may show, each with the effect the guide tells of.
enum class LauncherArgument { Diagnostic, WaitForClients };

std::optional<LauncherArgument> KnownLauncherArgument(const std::wstring& argument) {
    if (argument == L"DIAG") {
        return LauncherArgument::Diagnostic;
    }
    if (argument == L"-waitfinish" || argument == L"/waitfinish") {
        return LauncherArgument::WaitForClients;
    }
    return std::nullopt;
}

TEST(GuideCommands, TheGuideShowsLauncherAndWrencheckCommands) {
    EXPECT_FALSE(CommandLines(L"Wrenstart.exe").empty());
    EXPECT_FALSE(CommandLines(L"Wrencheck.exe").empty());
}

class GuideLauncherCommand : public GuideInstall,
                             public ::testing::WithParamInterface<std::wstring> {};

TEST_P(GuideLauncherCommand, TakesTheExampleOverAndStartsTheLayoutsClient) {
    const std::wstring& command = GetParam();
    const std::wstring arguments = command.substr(std::wstring(L"Wrenstart.exe").size());
    bool diagnostic = false;
    bool waits = false;
    for (const std::wstring& argument : SplitWords(arguments)) {
        const std::optional<LauncherArgument> known = KnownLauncherArgument(argument);
        ASSERT_TRUE(known) << "the guide shows an argument that the launcher does not know: "
                           << wren::Utf8(argument);
        diagnostic = diagnostic || *known == LauncherArgument::Diagnostic;
        waits = waits || *known == LauncherArgument::WaitForClients;
    }
    Install(TheExample("install-config").text);

    LauncherRun run;
    if (waits) {
        // A client of this bitness runs: the launcher must wait for its end.
        StartBlockingClient(wrentest::kClientExe);
        const Process launcher = StartLauncher(command);
        EXPECT_FALSE(launcher.WaitEnded(2s)) << "the launcher did not wait";
        EXPECT_TRUE(ClientRecords(0, 0ms).empty()) << "the client started during the wait";
        ReleaseBlockers();
        ASSERT_TRUE(launcher.WaitEnded(60s)) << "the launcher did not end";
        run = RunOf(launcher);
    } else {
        run = RunLauncher(command);
    }

    // The client gets the launcher's arguments unchanged, after its quoted path and a blank.
    const std::vector<std::wstring> records = ClientRecords(1);
    ASSERT_EQ(records.size(), 1u) << "no client was started";
    EXPECT_EQ(records[0], Quoted(LayoutClientPath()) + L" " + arguments);

    EXPECT_FALSE(Exists(InstallConfigPath())) << "the install config was not deleted";
    const Record current = ReadRecord(LauncherConfigPath());
    EXPECT_EQ(current.version, version_);
    EXPECT_EQ(current.bitness, wrentest::kBitness);

    if (diagnostic) {
        for (const GuideBlock* log : Examples("log-installed")) {
            EXPECT_TRUE(SentLines(run, LinesOf(*log), MatchesLine));
        }
    } else {
        EXPECT_TRUE(PipeLines().empty()) << "lines reached the pipe without DIAG";
    }
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideLauncherCommand,
                         ::testing::ValuesIn(CommandLines(L"Wrenstart.exe")),
                         [](const ::testing::TestParamInfo<std::wstring>& info) {
                             std::string name = wren::Utf8(info.param);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST_F(GuideInstall, AMalformedInstallConfigLogsTheGuidesLineStartsNothingAndStays) {
    const std::string example = TheExample("install-config").text;
    const std::string cutOff = example.substr(0, example.size() / 2);
    Install(cutOff);
    const LauncherRun run = RunLauncher(L"Wrenstart.exe DIAG");

    for (const GuideBlock* log : Examples("log-malformed")) {
        EXPECT_TRUE(SentLines(run, LinesOf(*log), MatchesLine));
    }
    EXPECT_TRUE(ClientRecords(1, 3s).empty()) << "a client was started";
    EXPECT_EQ(ReadBytes(InstallConfigPath()), cutOff) << "the install config must stay";
    EXPECT_FALSE(Exists(LauncherConfigPath()));
}

// ---------------------------------------------------------------------------------------------
// The writer: the install config's name only ever names a complete file.

// What happens to the names of a folder while `action` runs, as the system reports it.
class FolderWatch {
  public:
    explicit FolderWatch(const std::wstring& folder)
        : folder_(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                              nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    struct Change {
        DWORD action;
        std::wstring name;
    };

    // The changes reported while and shortly after `action` runs.
    template <typename TAction> std::vector<Change> During(TAction action) {
        std::vector<Change> changes;
        if (!folder_ || !event_ || !Arm()) {
            ADD_FAILURE() << "cannot watch the folder, error " << GetLastError();
            return changes;
        }
        action();
        while (WaitForSingleObject(event_.get(), 1000) == WAIT_OBJECT_0) {
            DWORD size = 0;
            if (!GetOverlappedResult(folder_.get(), &overlapped_, &size, FALSE)) {
                break;
            }
            Collect(size, changes);
            if (!Arm()) {
                break;
            }
        }
        CancelIo(folder_.get());
        DWORD ignored = 0;
        GetOverlappedResult(folder_.get(), &overlapped_, &ignored, TRUE);
        return changes;
    }

  private:
    bool Arm() {
        ResetEvent(event_.get());
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        return ReadDirectoryChangesW(folder_.get(), buffer_, sizeof(buffer_), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                         FILE_NOTIFY_CHANGE_LAST_WRITE,
                                     nullptr, &overlapped_, nullptr) != 0;
    }

    void Collect(DWORD size, std::vector<Change>& changes) const {
        for (DWORD offset = 0; size > 0;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
            changes.push_back(
                {info->Action, std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR))});
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }

    wren::UniqueHandle folder_;
    wren::UniqueHandle event_;
    OVERLAPPED overlapped_{};
    alignas(DWORD) BYTE buffer_[16384];
};

std::string ActionName(DWORD action) {
    switch (action) {
    case FILE_ACTION_ADDED:
        return "added";
    case FILE_ACTION_REMOVED:
        return "removed";
    case FILE_ACTION_MODIFIED:
        return "modified";
    case FILE_ACTION_RENAMED_OLD_NAME:
        return "renamed from";
    case FILE_ACTION_RENAMED_NEW_NAME:
        return "renamed to";
    default:
        return "action " + std::to_string(action);
    }
}

TEST_F(GuideInstall, TheWriterNeverLeavesAFileBeingWrittenUnderTheConfigsName) {
    const std::string example = TheExample("install-config").text;
    // A first install, and an install over a config that no launcher has taken over yet.
    for (const std::string& content : {example, example + "<!-- again -->\n"}) {
        FolderWatch watch(InstallDir());
        const std::vector<FolderWatch::Change> changes =
            watch.During([&] { ASSERT_TRUE(WriteWithTheGuidesWriter(content)); });
        bool arrived = false;
        for (const FolderWatch::Change& change : changes) {
            if (!wren::AsciiEqualsIgnoreCase(change.name, wrentest::kInstallConfig)) {
                continue;
            }
            // Only a rename may bring the name to a file (a replace may also report the old
            // file's removal); a file made or written under the name could be read half done.
            EXPECT_TRUE(change.action == FILE_ACTION_RENAMED_NEW_NAME ||
                        change.action == FILE_ACTION_REMOVED)
                << "the install config was " << ActionName(change.action) << " in place";
            arrived = arrived || change.action == FILE_ACTION_RENAMED_NEW_NAME;
        }
        EXPECT_TRUE(arrived) << "no rename brought the install config";
        EXPECT_EQ(ReadBytes(InstallConfigPath()), content);
    }
    for (const auto& entry : std::filesystem::directory_iterator(InstallDir())) {
        EXPECT_EQ(entry.path().filename().wstring(), wrentest::kInstallConfig)
            << "left behind: " << entry.path().string();
    }
}

TEST_F(GuideInstall, TheWriterWaitsForAReaderThatHoldsTheConfigForAMoment) {
    const std::string example = TheExample("install-config").text;
    ASSERT_TRUE(WriteWithTheGuidesWriter("old"));
    // Opened as the launcher opens a record file while it reads it, and held a little longer
    // than a launcher does. The system refuses to replace a file that is open.
    wren::UniqueHandle reader(CreateFileW(InstallConfigPath().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    std::thread closer([&] {
        Sleep(300);
        reader.reset();
    });
    const bool written = WriteWithTheGuidesWriter(example);
    closer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadBytes(InstallConfigPath()), example);
}

// ---------------------------------------------------------------------------------------------
// Wrencheck's command lines, as a support or release engineer runs them.

struct WrencheckRun {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::wstring> output;
    std::wstring Shown() const {
        std::wstring shown;
        for (const std::wstring& line : output) {
            shown += line + L"\n";
        }
        return shown;
    }
};

// Runs a Wrencheck command of the guide with its placeholder ("<...>") replaced by `value`.
WrencheckRun RunWrencheckCommand(std::wstring command, const std::wstring& value,
                                 const std::wstring& outputPath) {
    command = std::regex_replace(command, std::wregex(L"<[^<>]+>"),
                                 std::regex_replace(value, std::wregex(L"\\$"), L"$$$$"));
    WrencheckRun run;
    {
        const Process process = StartWithOutput(BinDir() + L"\\Wrencheck.exe", command, outputPath);
        EXPECT_TRUE(process.Started());
        EXPECT_TRUE(process.WaitEnded(60s)) << "Wrencheck.exe did not end";
        run.exitCode = process.ExitCode();
    }
    run.output = SplitLines(ReadUtf8File(outputPath));
    return run;
}

// Each line of the guide's excerpts of `kind` (of this bitness, or of both) is in the output, in
// its order.
void ExpectExcerptsInOrder(const char* kind, const WrencheckRun& run) {
    for (const GuideBlock* excerpt : Examples(kind)) {
        std::size_t next = 0;
        for (const std::wstring& expected : LinesOf(*excerpt)) {
            while (next < run.output.size() &&
                   !MatchesLine(Trim(expected), Trim(run.output[next]))) {
                ++next;
            }
            EXPECT_LT(next, run.output.size())
                << "not in the output (in this order): " << wren::Utf8(expected) << "\n"
                << wren::Utf8(run.Shown());
            ++next;
        }
    }
}

bool IsEngineCheck(const std::wstring& command) {
    return command.find(L" --engine ") != std::wstring::npos;
}

bool IsSwitchCheck(const std::wstring& command) {
    return command.find(L" --switches ") != std::wstring::npos;
}

TEST_F(GuideInstall, EveryWrencheckCommandSaysTheLauncherWouldStartTheClient) {
    const std::vector<std::wstring> commands = CommandLines(L"Wrencheck.exe");
    ASSERT_FALSE(commands.empty()) << "the guide shows no Wrencheck command";
    Install(TheExample("install-config").text);
    int runs = 0;
    for (const std::wstring& command : commands) {
        if (IsEngineCheck(command) || IsSwitchCheck(command)) {
            continue;
        }
        SCOPED_TRACE(wren::Utf8(command));
        // A placeholder in a Wrencheck command stands for the signed client.
        const WrencheckRun run =
            RunWrencheckCommand(command, Quoted(LayoutClientPath()),
                                scratchDir_ + L"\\wrencheck-" + std::to_wstring(++runs) + L".txt");
        EXPECT_EQ(run.exitCode, 0u) << "exit code 0: the launcher would start it\n"
                                    << wren::Utf8(run.Shown());
        if (command == L"Wrencheck.exe --install") {
            ExpectExcerptsInOrder("wrencheck-install", run);
        }
        // The check changes nothing: the install config still waits for the launcher.
        EXPECT_TRUE(Exists(InstallConfigPath()));
        EXPECT_TRUE(ClientRecords(0, 0ms).empty()) << "a client was started";
    }
}

// The engine folder check, on the test engine this build's host runs with: the host would run
// its children, with the lines the guide shows.
TEST_F(GuideInstall, EveryEngineCheckCommandAcceptsTheEngineTheHostRunsWith) {
    ASSERT_FALSE(Examples("wrencheck-engine").empty()) << "the guide shows no engine check output";
    int runs = 0;
    for (const std::wstring& command : CommandLines(L"Wrencheck.exe")) {
        if (!IsEngineCheck(command)) {
            continue;
        }
        SCOPED_TRACE(wren::Utf8(command));
        ++runs;
        const WrencheckRun run =
            RunWrencheckCommand(command, Quoted(FromBuildPath(WREN_TEST_ENGINE_DIR)),
                                scratchDir_ + L"\\engine-check-" + std::to_wstring(runs) + L".txt");
        EXPECT_EQ(run.exitCode, 0u) << "exit code 0: the host would run its children\n"
                                    << wren::Utf8(run.Shown());
        ExpectExcerptsInOrder("wrencheck-engine", run);
    }
    EXPECT_GT(runs, 0) << "the guide shows no Wrencheck --engine command";
}

// The switch check on the guide's own switches: read as written, with the lines the guide shows.
TEST_F(GuideInstall, EverySwitchCheckCommandReadsTheGuidesSwitchesAsWritten) {
    ASSERT_FALSE(Examples("wrencheck-switches").empty())
        << "the guide shows no switch check output";
    int runs = 0;
    for (const std::wstring& command : CommandLines(L"Wrencheck.exe")) {
        if (!IsSwitchCheck(command)) {
            continue;
        }
        SCOPED_TRACE(wren::Utf8(command));
        ++runs;
        const WrencheckRun run = RunWrencheckCommand(
            command, L"", scratchDir_ + L"\\switch-check-" + std::to_wstring(runs) + L".txt");
        EXPECT_EQ(run.exitCode, 0u) << "exit code 0: read as written\n" << wren::Utf8(run.Shown());
        ExpectExcerptsInOrder("wrencheck-switches", run);
    }
    EXPECT_GT(runs, 0) << "the guide shows no Wrencheck --switches command";
}

} // namespace
