// The real Wrenhost.exe as the engine starts it, against the test engine: what it loads, what
// the engine is asked to do, the error boxes (found, read and closed as a user would), the exit
// code.
#include "HostTestSupport.h"

#include "wren/Handles.h"
#include "wren/SystemError.h"

#include <gtest/gtest.h>

namespace {

using hosttest::EventsOf;
using hosttest::RunHost;
using hosttest::THostResult;
using testengine::JsonValue;

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

std::wstring LoadErrorText(DWORD code) {
    EXPECT_FALSE(wren::SystemErrorText(code).empty()) << "the system has a text for " << code;
    wchar_t hex[16];
    swprintf(hex, 16, L"%08lX", code);
    return L"Error loading libcef.dll\r\n\r\nError code : 0x" + std::wstring(hex) + L"\r\n" +
           wren::SystemErrorText(code);
}

const std::wstring kUnsupportedText =
    L"Unsupported CEF version !\r\n\r\n"
    L"This program needs the runtime files of CEF 151.0.7922.174 (engine API 15101):\r\n"
    L"libcef.dll with its resource and locale files";

const std::vector<std::string> kScenario = {
    R"({"op":"webkit_initialized"})",
    R"({"op":"context_created","frame":"main"})",
    R"({"op":"context_created","frame":"sub1"})",
    R"({"op":"process_message","frame":"main","name":"wmWheelScrollLines","args":[{"type":"int","value":4}]})",
    R"({"op":"invalidate_frame","frame":"sub1"})",
    R"({"op":"context_created","frame":"sub1"})",
};

std::wstring EngineSwitch(const wchar_t* variant = L"testengine") {
    return L"--wm-cef-dir=" + hosttest::EngineFolder(variant);
}

TEST(HostProcess, WithoutTypeSwitchLoadsNothingShowsNothingAndExitsZero) {
    const hosttest::TScratchFolder empty;
    const std::wstring cases[] = {
        L"",
        EngineSwitch(),
        L"--wm-cef-dir=" + empty.Path(),
        L"--type " + EngineSwitch(), // "type" without "=" is no switch
        L"--typo=renderer " + EngineSwitch(),
    };
    for (const std::wstring& arguments : cases) {
        SCOPED_TRACE(hosttest::Utf8(arguments));
        const THostResult result = RunHost(arguments, kScenario);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_FALSE(result.boxText) << hosttest::Utf8(*result.boxText);
        EXPECT_TRUE(result.trace.empty()); // the engine was never loaded
    }
}

TEST(HostProcess, RendererRunsTheScenarioWithTheHashFirstAndBalancedReferences) {
    const THostResult result = RunHost(L"--type=renderer " + EngineSwitch(), kScenario);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_FALSE(result.boxText);
    ASSERT_FALSE(result.trace.empty());
    const JsonValue& first = result.trace.front();
    EXPECT_EQ(first["event"].Text(), "api_hash");
    EXPECT_EQ(first["version"].number, 15101);
    EXPECT_EQ(first["entry"].number, 0);
    const auto execute = EventsOf(result.trace, "execute_process");
    ASSERT_EQ(execute.size(), 1u);
    EXPECT_TRUE(execute[0]["app"].boolean);
    EXPECT_TRUE(execute[0]["instance"].boolean);
    EXPECT_FALSE(execute[0]["sandbox"].boolean);
    std::vector<std::string> callbacks;
    for (const JsonValue& e : EventsOf(result.trace, "callback")) {
        callbacks.push_back(e["name"].Text() + " " + e["frame"].Text());
    }
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "on_before_command_line_processing ",
                             "on_register_custom_schemes ",
                             "on_web_kit_initialized ",
                             "on_context_created main",
                             "on_context_created sub1",
                             "on_process_message_received main",
                             "on_context_created sub1",
                         }));
    EXPECT_TRUE(EventsOf(result.trace, "error").empty());
    EXPECT_TRUE(EventsOf(result.trace, "fatal").empty());
    const auto refs = EventsOf(result.trace, "refs");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]["outstanding"].number, 0);
    // Nothing after the engine's return but the runtime's detach at the end of the process.
    ASSERT_GE(result.trace.size(), 2u);
    EXPECT_EQ(result.trace[result.trace.size() - 2]["event"].Text(), "exit");
    EXPECT_EQ(result.trace.back()["event"].Text(), "unload");
}

// Once the engine ran, its threads may still run code of the runtime until the process ends, so
// the host never frees it: it goes with the process. A runtime that the host refuses ran nothing
// of the engine's work; it is freed when its box is closed, while the entry ends.
TEST(HostProcess, TheRuntimeStaysLoadedOnceTheEngineRanAndARefusedOneIsFreed) {
    const struct {
        const char* name;
        std::wstring arguments;
        bool executed;
        const char* unloadedBy;
    } cases[] = {
        {"renderer", L"--type=renderer " + EngineSwitch(), true, "process_exit"},
        {"another child kind", L"--type=utility " + EngineSwitch(), true, "process_exit"},
        {"wrong API hash", L"--type=renderer " + EngineSwitch(L"testengine-badhash"), false,
         "free_library"},
        {"no API hash for the host's version",
         L"--type=renderer " + EngineSwitch(L"testengine-newer"), false, "free_library"},
        {"missing entry point", L"--type=renderer " + EngineSwitch(L"testengine-noentry"), false,
         "free_library"},
        {"no cef_execute_process", L"--type=renderer " + EngineSwitch(L"testengine-noexecute"),
         false, "free_library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const THostResult result = RunHost(c.arguments, kScenario);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.boxText.has_value(), !c.executed);
        EXPECT_EQ(EventsOf(result.trace, "execute_process").size(), c.executed ? 1u : 0u);
        const auto unloads = EventsOf(result.trace, "unload");
        ASSERT_EQ(unloads.size(), 1u);
        EXPECT_EQ(unloads[0]["by"].Text(), c.unloadedBy);
        EXPECT_EQ(result.trace.back()["event"].Text(), "unload");
    }
}

// Every child of the client's engine runs in this executable, so in the shipped 32-bit build it
// must give the engine what the engine's own 32-bit executables give: the address space above
// 2 GiB, a stack of 4 MiB on the thread that runs the engine (the renderer needs it), and small
// default stacks for the threads the engine starts without naming a size. The engine measures
// them from inside cef_execute_process. The 64-bit host keeps the linker's default stacks, so
// only the address space is its row.
TEST(HostProcess, TheEngineGetsTheAddressSpaceAndStacksOfItsOwnExecutables) {
    const THostResult result =
        RunHost(L"--type=renderer " + EngineSwitch(), {R"({"op":"probe_process"})"});
    EXPECT_EQ(result.exitCode, 0u);
    const auto probes = EventsOf(result.trace, "process_probe");
    ASSERT_EQ(probes.size(), 1u);
    const JsonValue& probe = probes[0];
    const double callerKib = probe["caller_stack_kib"].number;
    const double threadKib = probe["default_thread_stack_kib"].number;
    const bool is32Bit = sizeof(void*) == 4;
    const struct {
        const char* what;
        bool applies;
        bool holds;
    } rows[] = {
        {"an address-space reservation above 2 GiB succeeds", true,
         probe["reserved_above_2gib"].boolean},
        {"the thread that runs the engine has a stack of at least 4 MiB", is32Bit,
         callerKib >= 4096},
        {"a thread created without a stack size gets at most 1 MiB", is32Bit,
         threadKib > 0 && threadKib <= 1024},
    };
    for (const auto& row : rows) {
        if (row.applies) {
            EXPECT_TRUE(row.holds)
                << row.what << "; the engine saw: highest reservation "
                << probe["highest_reservation"].Text() << " after " << probe["reserved_mib"].number
                << " MiB, caller's stack " << callerKib << " KiB, a new thread's stack "
                << threadKib << " KiB";
        }
    }
}

TEST(HostProcess, OnlyRendererKindsGetTheEvents) {
    const struct {
        const wchar_t* types;
        bool events;
    } cases[] = {
        {L"--type=renderer", true},
        {L"--type=zygote", true},
        {L"--TYPE=Renderer", true},
        {L"--type=gpu-process", false},
        {L"--type=utility", false},
        {L"--type=crashpad-handler", false},
        {L"--type=gpu-process --type=renderer", true},
        {L"--type=renderer --type=broker", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hosttest::Utf8(c.types));
        const THostResult result =
            RunHost(std::wstring(c.types) + L" " + EngineSwitch(), kScenario);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(EventsOf(result.trace, "execute_process").size(), 1u);
        size_t rendererEvents = 0;
        for (const JsonValue& e : EventsOf(result.trace, "callback")) {
            rendererEvents += e["name"].Text() != "on_before_command_line_processing" &&
                              e["name"].Text() != "on_register_custom_schemes";
        }
        EXPECT_EQ(rendererEvents, c.events ? 5u : 0u);
        EXPECT_EQ(EventsOf(result.trace, "refs")[0]["outstanding"].number, 0);
    }
}

// ---- the client's own schemes ("wm-custom-schemes") --------------------------------------------

// What the engine was asked to register: "name options result" per registration, in order.
std::vector<std::string> Registrations(const std::vector<JsonValue>& trace) {
    std::vector<std::string> registrations;
    for (const JsonValue& e : EventsOf(trace, "register_custom_scheme")) {
        registrations.push_back(e["name"].Text() + " " +
                                std::to_string(static_cast<int>(e["options"].number)) + " " +
                                std::to_string(static_cast<int>(e["result"].number)));
    }
    return registrations;
}

// The engine's rules about what the host did with the registrar (no late use, no destruction)
// and the references.
void ExpectCleanRun(const THostResult& result) {
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_FALSE(result.boxText);
    for (const JsonValue& error : EventsOf(result.trace, "error")) {
        ADD_FAILURE() << "engine rule broken: " << error["message"].Text();
    }
    const auto refs = EventsOf(result.trace, "refs");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]["outstanding"].number, 0);
}

TEST(HostProcess, RegistersEachWellFormedSchemeOnceWithItsOptions) {
    // Options: standard 1, local 2, display-isolated 4, secure 8, cors-enabled 16,
    // csp-bypassing 32, fetch-enabled 64.
    const struct {
        const wchar_t* switches;
        std::vector<std::string> registrations; // "name options result"
    } cases[] = {
        {L"", {}},
        {L"--wm-custom-schemes=", {}},
        {L"--wm-custom-schemes=wrenmail:standard,secure,cors-enabled,fetch-enabled;"
         L"wrenmail-res:standard,local",
         {"wrenmail 89 1", "wrenmail-res 3 1"}},
        {L"--wm-custom-schemes=x:display-isolated,csp-bypassing;y", {"x 36 1", "y 0 1"}},
        {L"--WM-Custom-Schemes=\" WrenMail:Standard ; wrenmail-res:LOCAL \"",
         {"wrenmail 1 1", "wrenmail-res 2 1"}},
        // Malformed entries are passed over, a scheme named again too; the others count.
        {L"--wm-custom-schemes=bad_name;wrenmail:standard;;https:standard;wrenmail-res:locale;"
         L"wrenmail:local;x:",
         {"wrenmail 1 1"}},
        // What the engine refuses is passed over, and the entries after it are registered.
        {L"--wm-custom-schemes=chrome:standard;wrenmail:standard", {"chrome 1 0", "wrenmail 1 1"}},
        // The first switch counts.
        {L"--wm-custom-schemes=a:local --wm-custom-schemes=b:local", {"a 2 1"}},
        {L"--wm-custom-schemes a:local", {}}, // no "=": no switch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hosttest::Utf8(c.switches));
        const THostResult result = RunHost(L"--type=renderer " + EngineSwitch() + L" " + c.switches,
                                           {R"({"op":"webkit_initialized"})"});
        ExpectCleanRun(result);
        EXPECT_EQ(Registrations(result.trace), c.registrations);
    }
}

TEST(HostProcess, EveryKindOfChildRegistersTheSameSchemes) {
    const std::wstring schemes = L"--wm-custom-schemes=wrenmail:standard,secure;wrenmail-res:local";
    for (const wchar_t* type : {L"renderer", L"zygote", L"gpu-process", L"utility",
                                L"crashpad-handler", L"broker", L"some-new-kind"}) {
        SCOPED_TRACE(hosttest::Utf8(type));
        const THostResult result =
            RunHost(L"--type=" + std::wstring(type) + L" " + EngineSwitch() + L" " + schemes);
        ExpectCleanRun(result);
        EXPECT_EQ(Registrations(result.trace),
                  (std::vector<std::string>{"wrenmail 9 1", "wrenmail-res 2 1"}));
    }
}

TEST(HostProcess, RuntimeFolderFormsAllLoadTheEngine) {
    // A copy of the engine in a folder with blanks, next to the build's engine folders.
    const std::wstring blanks = hosttest::BuildFolder() + L"\\test engine with blanks";
    CreateDirectoryW(blanks.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((hosttest::EngineFolder() + L"\\libcef.dll").c_str(),
                          (blanks + L"\\libcef.dll").c_str(), FALSE));
    const hosttest::TScratchFolder elsewhere;
    const std::wstring engine = hosttest::EngineFolder();
    const std::wstring cases[] = {
        L"--wm-cef-dir=" + engine,
        L"--wm-cef-dir=" + engine + L"\\",
        L"--wm-cef-dir=..\\testengine",
        L"--wm-cef-dir=..\\testengine\\",
        L"--wm-cef-dir=..\\bin\\..\\testengine",
        L"--WM-CEF-DIR=" + engine,
        L"--Wm-Cef-Dir=" + engine,
        L"--wm-cef-dir=" + engine + L" --wm-cef-dir=" + elsewhere.Path(),
        Quoted(L"--wm-cef-dir=" + blanks + L"\\"),
        L"--wm-cef-dir=" + Quoted(blanks),
        L"--wm-cef-dir=" + Quoted(L"..\\test engine with blanks\\"),
    };
    for (const std::wstring& arguments : cases) {
        SCOPED_TRACE(hosttest::Utf8(arguments));
        // The current folder is elsewhere: relative folders count from the executable's.
        const THostResult result =
            RunHost(L"--type=gpu-process " + arguments, {}, elsewhere.Path());
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_FALSE(result.boxText) << hosttest::Utf8(*result.boxText);
        EXPECT_EQ(EventsOf(result.trace, "execute_process").size(), 1u);
    }
    DeleteFileW((blanks + L"\\libcef.dll").c_str());
    RemoveDirectoryW(blanks.c_str());
}

// A host installed deeper than MAX_PATH: GetModuleFileNameW cuts its path at the buffer's size
// (error 122), so the host must ask again with a larger buffer. A relative engine folder counts
// from the whole path, and the engine loads.
TEST(HostProcess, ARelativeEngineFolderCountsFromAHostPathLongerThanMaxPath) {
    const hosttest::TScratchFolder scratch;
    std::wstring folder = scratch.Path();
    while (folder.size() <= MAX_PATH) {
        folder += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring host = folder + L"\\Wrenhost.exe";
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\engine").c_str(), nullptr));
    ASSERT_TRUE(
        CopyFileW((hosttest::BinFolder() + L"\\Wrenhost.exe").c_str(), host.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((hosttest::EngineFolder() + L"\\libcef.dll").c_str(),
                          (folder + L"\\engine\\libcef.dll").c_str(), FALSE));
    const THostResult result =
        RunHost(L"--type=gpu-process --wm-cef-dir=engine", {}, scratch.Path(), host);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_FALSE(result.boxText) << hosttest::Utf8(*result.boxText);
    EXPECT_EQ(EventsOf(result.trace, "execute_process").size(), 1u);
}

// Without an engine folder the runtime is looked up by its bare name beside the host and in the
// system folder, never in the current folder or along PATH: whoever starts the host decides
// those, and a libcef.dll planted there would run inside it.
TEST(HostProcess, TheBareNameIsLookedUpBesideTheHostOnly) {
    const hosttest::TScratchFolder beside;
    ASSERT_TRUE(CopyFileW((hosttest::BinFolder() + L"\\Wrenhost.exe").c_str(),
                          beside.File(L"Wrenhost.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((hosttest::EngineFolder() + L"\\libcef.dll").c_str(),
                          beside.File(L"libcef.dll").c_str(), FALSE));
    wchar_t oldPath[32768] = {};
    const DWORD oldPathLength = GetEnvironmentVariableW(L"PATH", oldPath, 32768);
    const struct {
        const char* name;
        std::wstring host;
        std::wstring currentFolder;
        std::wstring path;
        bool loaded;
    } cases[] = {
        {"engine beside the host", beside.File(L"Wrenhost.exe"), hosttest::BinFolder(), L"", true},
        {"engine in the current folder", hosttest::BinFolder() + L"\\Wrenhost.exe",
         hosttest::EngineFolder(), L"", false},
        {"engine along PATH", hosttest::BinFolder() + L"\\Wrenhost.exe", hosttest::BinFolder(),
         hosttest::EngineFolder(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path =
            c.path.empty() ? std::wstring(oldPath, oldPathLength) : c.path + L";" + oldPath;
        SetEnvironmentVariableW(L"PATH", path.c_str());
        const THostResult result =
            RunHost(L"--type=utility --wm-cef-dir=..\\no-such-folder", {}, c.currentFolder, c.host);
        SetEnvironmentVariableW(L"PATH", oldPath);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(EventsOf(result.trace, "execute_process").size(), c.loaded ? 1u : 0u);
        if (c.loaded) {
            EXPECT_FALSE(result.boxText);
        } else {
            ASSERT_TRUE(result.boxText);
            EXPECT_EQ(*result.boxText, LoadErrorText(ERROR_MOD_NOT_FOUND));
        }
    }
}

TEST(HostProcess, ErrorBoxesTellWhyTheRuntimeCannotBeUsedAndTheExitCodeStaysZero) {
    const hosttest::TScratchFolder empty;
    const struct {
        const char* name;
        std::wstring arguments;
        std::wstring text;
        bool hashAsked;
    } cases[] = {
        {"runtime missing", L"--type=renderer --wm-cef-dir=" + empty.Path(), LoadErrorText(0x7E),
         false},
        {"folder does not exist", L"--type=renderer --wm-cef-dir=" + empty.File(L"none"),
         LoadErrorText(0x7E), false},
        {"switch without equals sign", L"--type=renderer --wm-cef-dir " + hosttest::EngineFolder(),
         LoadErrorText(0x7E), false},
        {"wrong API hash", L"--type=renderer " + EngineSwitch(L"testengine-badhash"),
         kUnsupportedText, true},
        {"missing entry point", L"--type=gpu-process " + EngineSwitch(L"testengine-noentry"),
         kUnsupportedText, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const THostResult result = RunHost(c.arguments, kScenario, empty.Path());
        ASSERT_TRUE(result.boxText);
        EXPECT_EQ(*result.boxText, c.text);
        EXPECT_FALSE(result.box.owned);
        EXPECT_TRUE(result.box.icon);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(EventsOf(result.trace, "api_hash").size(), c.hashAsked ? 1u : 0u);
        EXPECT_TRUE(EventsOf(result.trace, "execute_process").empty());
    }
}

} // namespace
