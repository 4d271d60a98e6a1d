// The IPC bridge as the engine sees it: the real Wrenhost.exe runs as a renderer against the
// test engine, which plays page-script calls of the extension's native functions and traces
// what the host registers and sends.
#include "HostTestSupport.h"
#include "IpcExtensionCode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using hosttest::EventsOf;
using testengine::JsonValue;

// Runs Wrenhost.exe as a renderer child with the test engine playing `steps`; the trace events.
std::vector<JsonValue> RunRenderer(const std::vector<std::string>& steps) {
    const hosttest::TRendererRun run = hosttest::RunRenderer(steps);
    EXPECT_TRUE(run.ended) << "Wrenhost.exe did not end";
    return run.trace;
}

// The engine's report of references and userfree strings the host kept.
void ExpectBalancedReferences(const std::vector<JsonValue>& trace) {
    const std::vector<JsonValue> refs = EventsOf(trace, "refs");
    ASSERT_EQ(refs.size(), 1u) << "the engine reports the references at the end";
    EXPECT_EQ(refs[0]["outstanding"].number, 0);
    for (const JsonValue& detail : refs[0]["details"].items) {
        ADD_FAILURE() << "still held: " << detail.text;
    }
    for (const JsonValue& error : EventsOf(trace, "error")) {
        ADD_FAILURE() << "engine rule broken: " << error["message"].text;
    }
}

// A table row's test name: its title with every character but letters and digits as "_".
template <typename TRow> std::string RowName(const ::testing::TestParamInfo<TRow>& info) {
    std::string name = info.param.title;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

TEST(IpcExtension, IsRegisteredOnceWithItsNameAndTheExactCode) {
    const std::vector<JsonValue> trace = RunRenderer({
        R"({"op":"webkit_initialized"})",
        R"({"op":"context_created","frame":"main"})",
    });
    const std::vector<JsonValue> registrations = EventsOf(trace, "register_extension");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["name"].Text(), "ipcRendererNorrow");
    EXPECT_EQ(registrations[0]["code"].Text(), hosttest::Utf8(std::wstring(kIpcExtensionCode)));
    EXPECT_TRUE(registrations[0]["handler"].boolean);
    ExpectBalancedReferences(trace);
}

TEST(IpcExtension, CodeIsOneLineThatDeclaresTheNativeSendOnce) {
    const std::wstring_view code = kIpcExtensionCode;
    EXPECT_EQ(code.find_first_of(L"\r\n"), std::wstring_view::npos);
    EXPECT_EQ(code.find(L"//"), std::wstring_view::npos) << "a line comment would end the code";
    const std::wstring_view declaration = L"native function send();";
    const size_t first = code.find(declaration);
    ASSERT_NE(first, std::wstring_view::npos);
    EXPECT_EQ(code.find(declaration, first + 1), std::wstring_view::npos);
}

// One page-script call of a native function and what must reach the engine.
struct TSentMessage {
    std::string frame;
    std::string name;
    std::vector<std::string> args; // every entry a string
};

struct TCallCase {
    const char* title;
    std::vector<std::string> setup; // steps after the extension and the contexts exist
    std::string frame;
    std::string function;
    std::string args; // JSON array of typed values
    bool handled;
    std::vector<TSentMessage> sent;
};

const TCallCase kCallCases[] = {
    {"name and two texts",
     {},
     "main",
     "send",
     R"([{"type":"string","value":"mail:open"},{"type":"string","value":"42"},{"type":"string","value":"Inbox"}])",
     true,
     {{"main", "mail:open", {"mail:open", "42", "Inbox"}}}},
    {"name only",
     {},
     "main",
     "send",
     R"([{"type":"string","value":"ready"}])",
     true,
     {{"main", "ready", {"ready"}}}},
    {"non-strings after the name are empty strings at their own index",
     {},
     "main",
     "send",
     R"([{"type":"string","value":"n"},{"type":"int","value":7},{"type":"string","value":"a"},{"type":"bool","value":true},{"type":"object"},{"type":"undefined"},{"type":"null"},{"type":"double","value":1.5},{"type":"string","value":"z"}])",
     true,
     {{"main", "n", {"n", "", "a", "", "", "", "", "", "z"}}}},
    {"text beyond ASCII and an empty text keep their places",
     {},
     "main",
     "send",
     R"([{"type":"string","value":"n"},{"type":"string","value":""},{"type":"string","value":"Grüße ✉"}])",
     true,
     {{"main", "n", {"n", "", "Grüße ✉"}}}},
    {"no arguments sends nothing", {}, "main", "send", "[]", true, {}},
    {"a number first sends nothing",
     {},
     "main",
     "send",
     R"([{"type":"int","value":1},{"type":"string","value":"x"}])",
     true,
     {}},
    {"an object first sends nothing",
     {},
     "main",
     "send",
     R"([{"type":"object"},{"type":"string","value":"x"}])",
     true,
     {}},
    {"an empty name is still a name",
     {},
     "main",
     "send",
     R"([{"type":"string","value":""}])",
     true,
     {{"main", "", {""}}}},
    {"a call from a sub-frame goes out through the main frame",
     {},
     "sub1",
     "send",
     R"([{"type":"string","value":"fromFrame"},{"type":"string","value":"x"}])",
     true,
     {{"main", "fromFrame", {"fromFrame", "x"}}}},
    {"an invalid main frame drops the message",
     {R"({"op":"invalidate_frame","frame":"main"})"},
     "sub1",
     "send",
     R"([{"type":"string","value":"lost"}])",
     true,
     {}},
    {"another function name is not handled",
     {},
     "main",
     "Send",
     R"([{"type":"string","value":"x"}])",
     false,
     {}},
    {"a longer function name is not handled",
     {},
     "main",
     "sendMessage",
     R"([{"type":"string","value":"x"}])",
     false,
     {}},
};

// Rows print as their title.
void PrintTo(const TCallCase& c, std::ostream* os) {
    *os << c.title;
}

class IpcSend : public ::testing::TestWithParam<TCallCase> {};

TEST_P(IpcSend, SendsWhatTheCallAsksForAndNeverAnswersOrThrows) {
    const TCallCase& c = GetParam();
    std::vector<std::string> steps = {
        R"({"op":"webkit_initialized"})",
        R"({"op":"context_created","frame":"main"})",
        R"({"op":"context_created","frame":"sub1"})",
    };
    steps.insert(steps.end(), c.setup.begin(), c.setup.end());
    steps.push_back(R"({"op":"call","frame":")" + c.frame +
                    R"(","extension":"ipcRendererNorrow","function":")" + c.function +
                    R"(","args":)" + c.args + "}");
    const std::vector<JsonValue> trace = RunRenderer(steps);

    const std::vector<JsonValue> results = EventsOf(trace, "execute_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["handled"].boolean, c.handled);
    EXPECT_FALSE(results[0]["retval"].boolean) << "send gives page script nothing back";
    EXPECT_EQ(results[0]["exception"].Text(), "") << "send never throws";

    const std::vector<JsonValue> sent = EventsOf(trace, "send_process_message");
    ASSERT_EQ(sent.size(), c.sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["frame"].Text(), c.sent[i].frame);
        EXPECT_EQ(sent[i]["target"].number, 0) << "to the browser process";
        EXPECT_TRUE(sent[i]["valid"].boolean) << "only through a valid frame";
        EXPECT_EQ(sent[i]["name"].Text(), c.sent[i].name);
        std::vector<std::string> args;
        for (const JsonValue& arg : sent[i]["args"].items) {
            EXPECT_EQ(arg["type"].Text(), "string");
            args.push_back(arg["value"].Text());
        }
        EXPECT_EQ(args, c.sent[i].args);
    }
    ExpectBalancedReferences(trace);
}

INSTANTIATE_TEST_SUITE_P(Table, IpcSend, ::testing::ValuesIn(kCallCases), RowName<TCallCase>);

// ---- the origin list ("wm-ipc-origins") --------------------------------------------------------

constexpr const char* kClientPage = "https://app.wrenmail.local/inbox.html";
constexpr const char* kStrangerPage = "https://stranger.test/ad.html";

// One call of send from page script in `callerFrame`, in a page whose main frame shows `mainUrl`
// and whose sub-frame "sub1" shows `subUrl`; `list` is the value of "wm-ipc-origins" (none: no
// switch). Each row runs twice: without "wm-custom-schemes" (`sent`), and with `schemes` as its
// value (`sentRegistered`).
struct TOriginCase {
    const char* title;
    std::optional<std::wstring> list;
    std::string mainUrl;
    std::string subUrl;
    std::string callerFrame;
    bool sent; // through the main frame, as without a list; otherwise dropped silently
    bool sentRegistered;
    std::wstring schemes = L"wrenmail:standard,secure";
};

const TOriginCase kOriginCases[] = {
    {"no list: a sub-frame of any origin sends, as before", std::nullopt, kClientPage,
     kStrangerPage, "sub1", true, true},
    {"the main frame of a listed origin sends", L"https://app.wrenmail.local", kClientPage,
     kStrangerPage, "main", true, true},
    // Against checking the main frame's URL instead of the caller's:
    {"a sub-frame of another origin in a listed page is dropped", L"https://app.wrenmail.local",
     kClientPage, kStrangerPage, "sub1", false, false},
    {"a sub-frame of a listed origin in a page of another sends through the main frame",
     L"https://app.wrenmail.local", kStrangerPage, "https://app.wrenmail.local/panel.html", "sub1",
     true, true},
    // A srcdoc or blank frame has its parent's origin in the browser, but its URL names none.
    {"an about:srcdoc frame in a listed page is dropped", L"https://app.wrenmail.local",
     kClientPage, "about:srcdoc", "sub1", false, false},
    {"a frame without a URL is dropped", L"https://app.wrenmail.local", kClientPage, "", "sub1",
     false, false},
    // Against a prefix match:
    {"a host that begins with the listed host is dropped", L"https://app.wrenmail.local",
     "https://app.wrenmail.local.stranger.test/", kStrangerPage, "main", false, false},
    {"another port of the listed host is dropped", L"https://app.wrenmail.local",
     "https://app.wrenmail.local:8443/inbox.html", kStrangerPage, "main", false, false},
    {"the listed origin as user info of another host is dropped", L"https://app.wrenmail.local",
     "https://app.wrenmail.local@stranger.test/", kStrangerPage, "main", false, false},
    // Against letter case:
    {"an entry in capitals lists the origin", L"HTTPS://App.Wrenmail.LOCAL", kClientPage,
     kStrangerPage, "main", true, true},
    {"a URL in capitals has the listed origin", L"https://app.wrenmail.local",
     "HTTPS://APP.Wrenmail.Local/inbox.html", kStrangerPage, "main", true, true},
    // Against a default port that counts:
    {"an entry with the default port lists the origin", L"https://app.wrenmail.local:443",
     kClientPage, kStrangerPage, "main", true, true},
    {"a URL with the default port has the listed origin", L"https://app.wrenmail.local",
     "https://app.wrenmail.local:443/inbox.html", kStrangerPage, "main", true, true},
    {"a blob: URL has the origin inside it", L"https://app.wrenmail.local", kStrangerPage,
     "blob:https://app.wrenmail.local/7f3c9a2e-4b1d-4c5e-9f00-1a2b3c4d5e6f", "sub1", true, true},
    {"a blob: URL with a control character before its URL is dropped",
     L"https://app.wrenmail.local", kStrangerPage, "blob:\u0001https://app.wrenmail.local/7f3c9a2e",
     "sub1", false, false},
    // The client's own scheme: an origin only when the engine registered it as standard. Without
    // the registration its entry names no origin, and the whole list lets nothing through.
    {"the client's own scheme counts as scheme://host when registered standard",
     L"https://app.wrenmail.local;wrenmail://ui", "wrenmail://ui/index.html", kStrangerPage, "main",
     false, true},
    {"a page of the special schemes is dropped when the list names an unregistered scheme",
     L"https://app.wrenmail.local;wrenmail://ui", kClientPage, kStrangerPage, "main", false, true},
    {"a port in a URL of the client's scheme is dropped by the engine", L"wrenmail://ui",
     "wrenmail://ui:8080/index.html", kStrangerPage, "main", false, true},
    {"a blob: URL of the client's scheme has its origin", L"wrenmail://ui", kStrangerPage,
     "blob:wrenmail://ui/7f3c9a2e", "sub1", false, true},
    {"another host of the client's scheme is dropped", L"wrenmail://ui", "wrenmail://uix/",
     kStrangerPage, "main", false, false},
    {"a scheme registered without standard has no origin", L"https://app.wrenmail.local",
     "wrenmail://ui/index.html", kStrangerPage, "main", false, false, L"wrenmail:secure,local"},
    {"a scheme the engine refuses has no origin, the other entries count",
     L"https://app.wrenmail.local;chrome://ui", "chrome://ui/", kClientPage, "main", false, false,
     L"chrome:standard;wrenmail:standard"},
    {"a scheme the engine refuses leaves the other entries counting",
     L"https://app.wrenmail.local;chrome://ui", "chrome://ui/", kClientPage, "sub1", false, true,
     L"chrome:standard;wrenmail:standard"},
    // A present switch always restricts; one entry it cannot read lets nothing through.
    {"an empty list drops every call", L"", kClientPage, kStrangerPage, "main", false, false},
    {"a list of blanks drops every call", L"  ", kClientPage, kStrangerPage, "main", false, false},
    {"one malformed entry drops every call",
     L"app.wrenmail.local; https://app.wrenmail.local/inbox.html ;*; https://app.wrenmail.local ",
     kClientPage, kStrangerPage, "main", false, false},
    {"a host cut at a semicolon drops every call",
     L"https://app.wrenmail.local;http://app;wrenmail.local", "http://app/", kClientPage, "main",
     false, false},
    {"an empty entry drops every call", L"https://app.wrenmail.local;", kClientPage, kStrangerPage,
     "main", false, false},
};

void PrintTo(const TOriginCase& c, std::ostream* os) {
    *os << c.title;
}

class IpcOrigins : public ::testing::TestWithParam<std::tuple<TOriginCase, bool>> {};

TEST_P(IpcOrigins, OnlyACallerOfAListedOriginSendsAndADroppedCallLeavesNothing) {
    const auto& [c, registered] = GetParam();
    std::vector<std::wstring> switches;
    if (registered) {
        switches.push_back(L"--wm-custom-schemes=" + c.schemes);
    }
    if (c.list) {
        switches.push_back(L"--wm-ipc-origins=" + *c.list);
    }
    // Every export the host calls is traced, so that the test sees whether a message was built.
    const hosttest::TScopedEnvironment traceCalls(L"WREN_TEST_ENGINE_TRACE_CALLS", L"1");
    const hosttest::TRendererRun run = hosttest::RunRenderer(
        {
            R"({"op":"webkit_initialized"})",
            R"({"op":"context_created","frame":"main","url":)" + testengine::JsonQuote(c.mainUrl) +
                "}",
            R"({"op":"context_created","frame":"sub1","url":)" + testengine::JsonQuote(c.subUrl) +
                "}",
            R"({"op":"call","frame":")" + c.callerFrame +
                R"(","extension":"ipcRendererNorrow","function":"send","args":[{"type":"string","value":"page:ready"},{"type":"string","value":"messages"}]})",
        },
        switches);
    ASSERT_TRUE(run.ended) << "Wrenhost.exe did not end";
    const std::vector<JsonValue>& trace = run.trace;

    const std::vector<JsonValue> results = EventsOf(trace, "execute_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]["handled"].boolean);
    EXPECT_FALSE(results[0]["retval"].boolean) << "send gives page script nothing back";
    EXPECT_EQ(results[0]["exception"].Text(), "") << "send never throws";

    const std::vector<JsonValue> sent = EventsOf(trace, "send_process_message");
    size_t built = 0;
    for (const JsonValue& call : EventsOf(trace, "call")) {
        built += call["name"].Text() == "cef_process_message_create" ? 1 : 0;
    }
    if (registered ? c.sentRegistered : c.sent) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["frame"].Text(), "main") << "every message leaves through the main frame";
        EXPECT_EQ(sent[0]["target"].number, 0);
        EXPECT_EQ(sent[0]["name"].Text(), "page:ready");
        ASSERT_EQ(sent[0]["args"].items.size(), 2u);
        EXPECT_EQ(sent[0]["args"].items[1]["value"].Text(), "messages");
        EXPECT_EQ(built, 1u);
    } else {
        EXPECT_EQ(sent.size(), 0u) << "a dropped call sends nothing";
        EXPECT_EQ(built, 0u) << "a dropped call builds no message";
    }
    ExpectBalancedReferences(trace);
}

INSTANTIATE_TEST_SUITE_P(Table, IpcOrigins,
                         ::testing::Combine(::testing::ValuesIn(kOriginCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TOriginCase, bool>>& info) {
                             std::string name = std::get<0>(info.param).title;
                             name += std::get<1>(info.param) ? " with schemes" : "";
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(IpcSend, EveryCallIsOnItsOwnAndTheHandlerKeepsNoState) {
    const std::vector<JsonValue> trace = RunRenderer({
        R"({"op":"webkit_initialized"})",
        R"({"op":"context_created","frame":"main"})",
        R"({"op":"call","frame":"main","extension":"ipcRendererNorrow","function":"send","args":[{"type":"string","value":"first"},{"type":"string","value":"a"},{"type":"string","value":"b"}]})",
        R"({"op":"call","frame":"main","extension":"ipcRendererNorrow","function":"send","args":[{"type":"int","value":1}]})",
        R"({"op":"call","frame":"main","extension":"ipcRendererNorrow","function":"send","args":[{"type":"string","value":"second"}]})",
    });
    const std::vector<JsonValue> sent = EventsOf(trace, "send_process_message");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["name"].Text(), "first");
    EXPECT_EQ(sent[0]["args"].items.size(), 3u);
    EXPECT_EQ(sent[1]["name"].Text(), "second");
    EXPECT_EQ(sent[1]["args"].items.size(), 1u) << "nothing of the earlier call is left over";
    ExpectBalancedReferences(trace);
}

} // namespace
