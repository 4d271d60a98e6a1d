// The real Wrenstart.exe against hostile version records: a corpus of bad launcher and install
// configs, made here at run time, each run through the launcher under Wine. Every run must end
// in time with exit code 0, log exactly the lines that its outcome calls for (one failure line
// "<class>: <message>" or the launcher's own line), start nothing, keep or delete the install
// config as the record rules say, never damage the launcher config, and read nothing outside
// the record file.
// Winsock before anything that includes windows.h.
#include <winsock2.h>

#include "LauncherHarness.h"
#include "ReliabilitySupport.h"

#include <objbase.h>
#include <winternl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace launchertest;
using reliability::ReadRecord;
using reliability::TRecord;
using namespace std::chrono_literals;

// The processor time (the launcher's own, whatever the machine's load) beyond which a record
// costs more work than any record needs, even a 50 MB one: the launcher refuses a record far
// larger than a real one before parsing it (parsing 50 MB takes Wine's MSXML about 90 s).
constexpr std::chrono::milliseconds kMostProcessorTime = 15s;

// What a run of the launcher did, read right after it.
struct TRunFacts {
    bool ended;
    std::chrono::milliseconds processorTime;
    bool canaryRead;
    int connections;
    bool clientStarted;
};

// The processor time a process has used so far, user and kernel, from the system's process list;
// 0 when it is not there (it has ended). Wine reports another process's processor time only
// there: GetProcessTimes answers numbers that are not it (10 ms for a child that spun 1.5 s).
std::chrono::milliseconds ProcessorTimeListed(DWORD processId) {
    // The start of an entry of the list (the SDK's declaration hides its times).
    struct TEntryTimes {
        ULONG nextEntryOffset;
        ULONG threads;
        LARGE_INTEGER reserved[3];
        LARGE_INTEGER createTime, userTime, kernelTime;
    };
    std::vector<BYTE> list(1 << 20);
    ULONG length = 0;
    while (NtQuerySystemInformation(SystemProcessInformation, list.data(),
                                    static_cast<ULONG>(list.size()), &length) ==
           static_cast<NTSTATUS>(0xC0000004L)) { // STATUS_INFO_LENGTH_MISMATCH
        list.resize(list.size() * 2);
    }
    for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(&list[at]);
        if (HandleToULong(entry->UniqueProcessId) == processId) {
            const auto* times = reinterpret_cast<const TEntryTimes*>(entry);
            return std::chrono::milliseconds(
                (times->userTime.QuadPart + times->kernelTime.QuadPart) / 10'000);
        }
        if (entry->NextEntryOffset == 0) {
            return {};
        }
        at += entry->NextEntryOffset;
    }
}

// Waits for the end of a process for up to `bound`, sampling its processor time as it runs;
// whether it ended, and its processor time (the last sample: short of the truth by at most the
// last sampling interval).
std::pair<bool, std::chrono::milliseconds> WaitMeasuring(const Process& process,
                                                         std::chrono::milliseconds bound) {
    const DWORD processId = GetProcessId(process.Handle());
    const auto until = std::chrono::steady_clock::now() + wrentest::Patient(bound);
    std::chrono::milliseconds used{};
    bool ended = false;
    while (!(ended = process.WaitEnded(100ms)) && std::chrono::steady_clock::now() < until) {
        used = std::max(used, ProcessorTimeListed(processId));
    }
    return {ended, used};
}

std::string Ascii(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

std::string Utf16Le(const std::string& ascii, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string Utf16Be(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (const char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

std::string Repeat(const std::string& unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += unit;
    }
    return out;
}

// What a record file, read by the launcher, comes to.
enum class Reading {
    ParseFailure, // the load fails: one failure line, nothing else of this record
    CastFailure,  // `Current` without `version`: one conversion failure line
    Names,        // names `version` / `bitness`
    NamesNothing, // no Main, no Current or an empty version: nothing located / merged
};

struct TExpected {
    Reading reading;
    std::wstring version; // for Names
    std::wstring bitness;
};

// Where the hostile references point: a canary file and a local port.
struct TTargets {
    std::string canaryUrl;  // file:/// URL of the canary
    std::string canaryPath; // its Windows path
    std::string httpUrl;    // an address on a local port that nobody should connect to
};

struct TRecordCase {
    const char* title;
    std::function<std::string(const TTargets&)> bytes;
    // Acceptable readings (more than one where parsers may differ, e.g. UTF-16 without a
    // byte-order mark); the first is what MSXML 6 on Windows gives.
    std::vector<TExpected> readings;
};

const std::string kValid = R"(<Main><Current version="2.0.0" bitness="64"/></Main>)";
const TExpected kNames200{Reading::Names, L"2.0.0", L"64"};
const TExpected kParseFailure{Reading::ParseFailure, L"", L""};
const TExpected kNothing{Reading::NamesNothing, L"", L""};

std::vector<TRecordCase> Corpus() {
    const auto fixed = [](std::string text) { return [text](const TTargets&) { return text; }; };
    std::vector<TRecordCase> cases = {
        {"empty", fixed(""), {kParseFailure}},
        {"blanks only", fixed(" \r\n\t "), {kParseFailure}},
        {"truncated in an attribute",
         fixed(R"(<Main><Current version="2.0.0" bit)"),
         {kParseFailure}},
        {"truncated after the root",
         fixed("<Main><Current version=\"2.0.0\" bitness=\"64\"/>"),
         {kParseFailure}},
        {"not XML", fixed("version=2.0.0\nbitness=64\n"), {kParseFailure}},
        {"random bytes",
         [](const TTargets&) {
             std::mt19937 random(9);
             std::string bytes(4096, '\0');
             for (char& c : bytes) {
                 c = static_cast<char>(random());
             }
             return bytes;
         },
         {kParseFailure}},
        {"UTF-8 with byte-order mark", fixed("\xEF\xBB\xBF" + kValid), {kNames200}},
        {"UTF-16 little-endian with byte-order mark",
         [](const TTargets&) { return Utf16Le(kValid, true); },
         {kNames200}},
        {"UTF-16 big-endian with byte-order mark",
         [](const TTargets&) { return Utf16Be(kValid); },
         {kNames200}},
        {"UTF-16 without byte-order mark, with declaration",
         [](const TTargets&) {
             return Utf16Le(R"(<?xml version="1.0" encoding="UTF-16"?>)" + kValid, false);
         },
         {kNames200, kParseFailure}},
        {"UTF-16 without byte-order mark or declaration",
         [](const TTargets&) { return Utf16Le(kValid, false); },
         {kParseFailure, kNames200}},
        {"declared UTF-16, written in UTF-8",
         fixed(R"(<?xml version="1.0" encoding="UTF-16"?>)" + kValid),
         {kParseFailure, kNames200}},
        {"unknown encoding",
         fixed(R"(<?xml version="1.0" encoding="x-wren-9"?>)" + kValid),
         {kParseFailure}},
        {"invalid UTF-8 in an attribute",
         fixed("<Main><Current version=\"2.\xC3\x28\" bitness=\"64\"/></Main>"),
         {kParseFailure}},
        {"nesting 100,000 deep",
         [](const TTargets&) {
             return "<Main>" + Repeat("<a>", 100000) + Repeat("</a>", 100000) + "</Main>";
         },
         {kParseFailure, kNothing}},
        {"entity expansion (a billion laughs)",
         fixed(
             R"(<?xml version="1.0"?><!DOCTYPE Main [<!ENTITY a "aaaaaaaaaa">)"
             R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
             R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">)"
             R"(<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">)"
             R"(<!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;"><!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;">)"
             R"(]><Main><Current version="&i;" bitness="64"/></Main>)"),
         {kParseFailure}},
        {"internal entity in the version",
         fixed(
             R"(<!DOCTYPE Main [<!ENTITY v "2.0.0">]><Main><Current version="&v;" bitness="64"/></Main>)"),
         {kParseFailure}},
        {"external entity naming a local file (URL)",
         [](const TTargets& t) {
             return R"(<!DOCTYPE Main [<!ENTITY x SYSTEM ")" + t.canaryUrl +
                    R"(">]><Main><Current version="&x;" bitness="64"/></Main>)";
         },
         {kParseFailure}},
        {"external entity naming a local file (path)",
         [](const TTargets& t) {
             return R"(<!DOCTYPE Main [<!ENTITY x SYSTEM ")" + t.canaryPath +
                    R"(">]><Main>&x;<Current version="2.0.0" bitness="64"/></Main>)";
         },
         {kParseFailure}},
        {"external entity naming a URL",
         [](const TTargets& t) {
             return R"(<!DOCTYPE Main [<!ENTITY x SYSTEM ")" + t.httpUrl +
                    R"(">]><Main><Current version="&x;" bitness="64"/></Main>)";
         },
         {kParseFailure}},
        {"external DTD naming a URL",
         [](const TTargets& t) {
             return R"(<!DOCTYPE Main SYSTEM ")" + t.httpUrl +
                    R"("><Main><Current version="2.0.0" bitness="64"/></Main>)";
         },
         {kParseFailure}},
        {"external parameter entity naming a local file",
         [](const TTargets& t) {
             return R"(<!DOCTYPE Main [<!ENTITY % p SYSTEM ")" + t.canaryUrl +
                    R"("> %p;]><Main><Current version="2.0.0" bitness="64"/></Main>)";
         },
         {kParseFailure}},
        {"a NUL byte in an attribute",
         fixed(std::string("<Main><Current version=\"2.0", 27) + '\0' +
               ".0\" bitness=\"64\"/></Main>"),
         {kParseFailure}},
        {"a NUL byte after the document", fixed(kValid + '\0'), {kParseFailure, kNames200}},
        {"a large attribute (512 KB version)",
         [](const TTargets&) {
             return "<Main><Current version=\"" + Repeat("9", 512 * 1024) +
                    "\" bitness=\"64\"/></Main>";
         },
         {{Reading::Names, std::wstring(512 * 1024, L'9'), L"64"}}},
        {"a huge attribute (4 MB version)",
         [](const TTargets&) {
             return "<Main><Current version=\"" + Repeat("9", 4 * 1024 * 1024) +
                    "\" bitness=\"64\"/></Main>";
         },
         {kParseFailure}},
        {"two Current elements: the first counts",
         fixed(
             R"(<Main><Current version="2.0.0" bitness="64"/><Current version="3.0.0" bitness="64"/></Main>)"),
         {kNames200}},
        {"Current without attributes",
         fixed("<Main><Current/></Main>"),
         {{Reading::CastFailure, L"", L""}}},
        {"Current with an empty version",
         fixed(R"(<Main><Current version="" bitness="64"/></Main>)"),
         {kNothing}},
        {"Main missing", fixed(R"(<Current version="2.0.0" bitness="64"/>)"), {kNothing}},
        {"wrong root",
         fixed(R"(<Root><Current version="2.0.0" bitness="64"/></Root>)"),
         {kNothing}},
        {"root in small letters",
         fixed(R"(<main><Current version="2.0.0" bitness="64"/></main>)"),
         {kNothing}},
        {"Current nested too deep",
         fixed(R"(<Main><Inner><Current version="2.0.0" bitness="64"/></Inner></Main>)"),
         {kNothing}},
        {"two roots", fixed(kValid + kValid), {kParseFailure}},
        {"undefined entity",
         fixed(R"(<Main><Current version="&wren;" bitness="64"/></Main>)"),
         {kParseFailure}},
        {"comments and processing instructions around the root",
         fixed(R"(<?xml version="1.0"?><!-- before --><?wren before?>)" + kValid +
               R"(<!-- after --><?wren after?>)"),
         {kNames200}},
        {"text, CDATA and unknown elements inside Main",
         fixed(
             R"(<Main>text<![CDATA[<Current version="9"/>]]><X/><Current version="2.0.0" bitness="64"/></Main>)"),
         {kNames200}},
    };
    return cases;
}

// A canary file whose reading shows in its access time: set well before its write time, which
// the file system's relatime rule then moves on at the next read.
class TCanary {
  public:
    explicit TCanary(std::wstring path) : path_(std::move(path)) {
        std::ofstream(std::filesystem::path(path_), std::ios::binary) << "wren-canary";
        Reset();
    }
    ~TCanary() { DeleteFileW(path_.c_str()); }
    TCanary(const TCanary&) = delete;
    TCanary& operator=(const TCanary&) = delete;

    void Reset() const {
        const wren::UniqueHandle file(CreateFileW(path_.c_str(), FILE_WRITE_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
        SYSTEMTIME old{2001, 1, 1, 1, 0, 0, 0, 0};
        FILETIME access{};
        SystemTimeToFileTime(&old, &access);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        SetFileTime(file.get(), nullptr, &access, &now);
    }
    bool WasRead() const {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data);
        SYSTEMTIME access{};
        FileTimeToSystemTime(&data.ftLastAccessTime, &access);
        return access.wYear != 2001;
    }
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// A listening local port: any connection to it is a reference followed over the network.
class TListener {
  public:
    TListener() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(socket_, 8);
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TListener() {
        closesocket(socket_);
        WSACleanup();
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    int Port() const { return port_; }
    // Accepts and counts every pending connection.
    int Connections() {
        int count = 0;
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(socket_, &set);
            timeval none{0, 0};
            if (select(0, &set, nullptr, nullptr, &none) != 1) {
                return count;
            }
            closesocket(accept(socket_, nullptr, nullptr));
            ++count;
        }
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

std::optional<std::vector<char>> FileBytes(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::vector<char>((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

bool IsFailureLine(const std::wstring& line) {
    static const std::wregex form(L"E[A-Za-z]+: [^]+");
    return std::regex_match(line, form);
}

class HostileRecords : public LauncherTest {
  protected:
    void SetUp() override {
        LauncherTest::SetUp();
        CoInitialize(nullptr);
        canary_.emplace(scratchDir_ + L"\\canary.txt");
    }
    void TearDown() override {
        canary_.reset();
        CoUninitialize();
        LauncherTest::TearDown();
    }

    TTargets Targets() const {
        std::string url = "file:///" + Ascii(canary_->Path());
        for (char& c : url) {
            c = c == '\\' ? '/' : c;
        }
        return {url, Ascii(canary_->Path()),
                "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/wren.dtd"};
    }

    // Runs the launcher in diagnostic mode and judges the run; its processor time, and its lines.
    // `prepare` writes the records. A run in which a send may have yielded to the launcher's 5 s
    // bound (a starved machine) may miss a line, and its lines cannot tell the reading: it runs
    // again, a few times at most, and only the run that is kept is judged.
    std::chrono::milliseconds JudgedRun(const std::function<void()>& prepare,
                                        std::vector<std::wstring>& lines) {
        for (int attempt = 1;; ++attempt) {
            prepare();
            canary_->Reset();
            const Process launcher = StartLauncher(Quoted(WrenstartPath()) + L" DIAG");
            const auto [ended, processorTime] = WaitMeasuring(launcher, wrentest::kHangBound);
            const LauncherRun run = RunOf(launcher);
            const TRunFacts facts{ended, processorTime, canary_->WasRead(), listener_.Connections(),
                                  !ClientRecords(0, 0ms).empty()};
            lines = LinesOfRun(run);
            if (!ended || !MayHaveYielded(run) || attempt == 3) {
                EXPECT_TRUE(facts.ended) << "the launcher hung";
                EXPECT_EQ(launcher.ExitCode(), 0u);
                EXPECT_LT(facts.processorTime, kMostProcessorTime)
                    << "the launcher worked far longer than any record needs";
                EXPECT_FALSE(facts.canaryRead) << "the record reached outside its file";
                EXPECT_EQ(facts.connections, 0) << "the record reached out to the network";
                EXPECT_FALSE(facts.clientStarted) << "a client was started";
                return facts.processorTime;
            }
            std::cout << "[pipe] run " << attempt << ": a send may have yielded to the "
                      << "launcher's 5 s bound, so a line may be missing; the case runs again\n";
        }
    }

    void RunLauncherConfigCases(const std::vector<TRecordCase>& corpus);
    void RunInstallConfigCases(const std::vector<TRecordCase>& corpus);

    std::optional<TCanary> canary_;
    TListener listener_;
};

// Which of the acceptable readings the lines show, or nullptr when none fits.
const TExpected* Match(const std::vector<TExpected>& readings,
                       const std::vector<std::wstring>& lines,
                       const std::function<std::vector<std::wstring>(const TExpected&)>& expect) {
    for (const TExpected& reading : readings) {
        const std::vector<std::wstring> expected = expect(reading);
        const bool failure =
            reading.reading == Reading::ParseFailure || reading.reading == Reading::CastFailure;
        if (failure) {
            // The lines before the failure as given, then exactly one failure line of the class.
            const std::wstring prefix = reading.reading == Reading::ParseFailure
                                            ? L"EDOMParseError: "
                                            : L"EVariantTypeCastError: ";
            if (lines.size() == expected.size() + 1 &&
                std::equal(expected.begin(), expected.end(), lines.begin()) &&
                lines.back().starts_with(prefix) && IsFailureLine(lines.back())) {
                return &reading;
            }
        } else if (lines == expected) {
            return &reading;
        }
    }
    return nullptr;
}

std::string Shown(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const std::wstring& line : lines) {
        out += "\n  " + Ascii(line.substr(0, 200));
    }
    return out;
}

TEST_F(HostileRecords, CanaryDetectsAReadOnThisFileSystem) {
    canary_->Reset();
    ASSERT_FALSE(canary_->WasRead());
    std::ifstream(std::filesystem::path(canary_->Path())).get();
    if (!canary_->WasRead()) {
        GTEST_SKIP() << "this file system keeps no access times; the canary checks are blind";
    }
}

// A bad launcher config, no install config: the launcher config is never changed.
void HostileRecords::RunLauncherConfigCases(const std::vector<TRecordCase>& corpus) {
    std::chrono::milliseconds longest{};
    for (const TRecordCase& c : corpus) {
        SCOPED_TRACE(c.title);
        const std::string bytes = c.bytes(Targets());
        std::vector<std::wstring> lines;
        longest =
            std::max(longest, JudgedRun([&] { WriteBytes(LauncherConfigPath(), bytes); }, lines));
        const TExpected* reading = Match(c.readings, lines, [](const TExpected& r) {
            std::vector<std::wstring> expected = {L"No install config at : " + InstallConfigPath()};
            if (r.reading == Reading::Names) {
                expected.push_back(L"Found config at : " + LauncherConfigPath());
                expected.push_back(L"No executeable found at: " + ClientPath(r.version, r.bitness));
            } else if (r.reading == Reading::NamesNothing) {
                expected.push_back(L"Found config at : " + LauncherConfigPath());
                expected.push_back(L"Cannot detect curent version");
                expected.push_back(L"No exe");
            }
            return expected;
        });
        EXPECT_NE(reading, nullptr) << "lines:" << Shown(lines);
        const std::optional<std::vector<char>> after = FileBytes(LauncherConfigPath());
        ASSERT_TRUE(after.has_value()) << "the launcher config is gone";
        EXPECT_TRUE(std::equal(after->begin(), after->end(), bytes.begin(), bytes.end()))
            << "the launcher config was changed";
        std::cout << "[record] launcher config, " << c.title << ": "
                  << (reading ? static_cast<int>(reading->reading) : -1) << "\n";
    }
    std::cout << "[record] most processor time of a launcher run: " << longest.count() << " ms\n";
}

// A bad install config next to a good launcher config with history: the install config stays
// exactly when reading it failed; the launcher config is kept or names the new version with the
// old one in its history.
void HostileRecords::RunInstallConfigCases(const std::vector<TRecordCase>& corpus) {
    const std::string launcherConfig =
        R"(<Main><Current version="1.0.0" bitness="64"/><Old version="0.9.0" bitness="64"/></Main>)";
    std::chrono::milliseconds longest{};
    for (const TRecordCase& c : corpus) {
        SCOPED_TRACE(c.title);
        const std::string bytes = c.bytes(Targets());
        std::vector<std::wstring> lines;
        longest = std::max(longest, JudgedRun(
                                        [&] {
                                            WriteBytes(LauncherConfigPath(), launcherConfig);
                                            WriteBytes(InstallConfigPath(), bytes);
                                        },
                                        lines));
        const TExpected* reading = Match(c.readings, lines, [](const TExpected& r) {
            if (r.reading == Reading::ParseFailure || r.reading == Reading::CastFailure) {
                return std::vector<std::wstring>{};
            }
            const bool merged = r.reading == Reading::Names;
            return std::vector<std::wstring>{
                L"Found config at : " + LauncherConfigPath(),
                L"No executeable found at: " +
                    ClientPath(merged ? r.version : L"1.0.0", merged ? r.bitness : L"64")};
        });
        ASSERT_NE(reading, nullptr) << "lines:" << Shown(lines);

        const std::optional<std::vector<char>> installAfter = FileBytes(InstallConfigPath());
        const std::optional<TRecord> record = ReadRecord(LauncherConfigPath());
        ASSERT_TRUE(record.has_value()) << "the launcher config no longer reads";
        if (reading->reading == Reading::ParseFailure || reading->reading == Reading::CastFailure) {
            ASSERT_TRUE(installAfter.has_value()) << "a failed read keeps the install config";
            EXPECT_TRUE(
                std::equal(installAfter->begin(), installAfter->end(), bytes.begin(), bytes.end()));
            EXPECT_EQ(FileBytes(LauncherConfigPath()),
                      std::vector<char>(launcherConfig.begin(), launcherConfig.end()));
        } else {
            EXPECT_FALSE(installAfter.has_value()) << "a read install config is deleted";
            if (reading->reading == Reading::Names) {
                EXPECT_EQ(record->version, reading->version);
                EXPECT_EQ(record->bitness, reading->bitness);
                const std::vector<std::pair<std::wstring, std::wstring>> history = {
                    {L"0.9.0", L"64"}, {L"1.0.0", L"64"}};
                EXPECT_EQ(record->history, history);
            } else {
                EXPECT_EQ(FileBytes(LauncherConfigPath()),
                          std::vector<char>(launcherConfig.begin(), launcherConfig.end()));
            }
        }
        DeleteFileW(InstallConfigPath().c_str());
        std::cout << "[record] install config, " << c.title << ": "
                  << static_cast<int>(reading->reading) << "\n";
    }
    std::cout << "[record] most processor time of an install run: " << longest.count() << " ms\n";
}

TEST_F(HostileRecords, BadLauncherConfigs) {
    RunLauncherConfigCases(Corpus());
}

TEST_F(HostileRecords, BadInstallConfigs) {
    RunInstallConfigCases(Corpus());
}

// A 50 MB record, twice: Wine's MSXML takes time that grows with the square of the size (50 MB:
// about 90 s), so the launcher refuses a record far larger than any real one before parsing.
TEST_F(HostileRecords, FiftyMegabyteRecords) {
    const std::vector<TRecordCase> fifty = {
        {"a 50 MB file",
         [](const TTargets&) {
             return "<Main><Current version=\"2.0.0\" bitness=\"64\"/><!--" +
                    Repeat("wren-pad ", 50 * 1024 * 1024 / 9) + "--></Main>";
         },
         {kParseFailure}},
    };
    RunLauncherConfigCases(fifty);
    RunInstallConfigCases(fifty);
}

} // namespace
