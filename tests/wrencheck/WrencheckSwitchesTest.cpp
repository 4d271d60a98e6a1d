// Wrencheck.exe --switches as a support engineer runs it on a renderer's switches and the URLs of
// its frames: the whole explanation and exit code per case, and, side by side with the real
// Wrenhost.exe on the same switches, the same verdict for every frame.

#include "HostTestSupport.h"
#include "LauncherHarness.h"
#include "WrencheckUsage.h"

#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosttest::EventsOf;
using testengine::JsonValue;

// One finished run. When the process never started, exitCode keeps STILL_ACTIVE (259) and output
// stays empty, so the result cannot pass for one of the verdict codes 0 and 1 that the table
// expects.
struct TCheckRun {
    DWORD exitCode = STILL_ACTIVE;
    std::wstring output; // standard output and error together
};

// Runs Wrencheck.exe --switches with each of `arguments` quoted.
TCheckRun RunSwitchCheck(const std::vector<std::wstring>& arguments) {
    const hosttest::TScratchFolder scratch;
    std::wstring commandLine = L"Wrencheck.exe --switches";
    for (const std::wstring& argument : arguments) {
        // The quotes are added bare, with nothing escaped: an argument must not contain a quote or
        // end in a backslash, which would change where the command line is split.
        commandLine += L" \"" + argument + L"\"";
    }
    // The inner block ends the life of the Process object before its output file is read below.
    TCheckRun run;
    {
        const launchertest::Process process = launchertest::StartWithOutput(
            hosttest::BinFolder() + L"\\Wrencheck.exe", commandLine, scratch.File(L"out.txt"));
        if (!process.Started()) {
            // The function returns a value, so GoogleTest's fatal assertions cannot be used here.
            // The failure is recorded and the caller goes on with the unset result.
            ADD_FAILURE() << "Wrencheck.exe did not start";
            return run;
        }
        EXPECT_TRUE(process.WaitEnded(std::chrono::seconds(60))) << "Wrencheck.exe did not end";
        run.exitCode = process.ExitCode();
    }
    run.output = launchertest::ReadUtf8File(scratch.File(L"out.txt"));
    return run;
}

// Builds the exact text of an output: every line, the last one too, ends in a newline, so {"a",
// "b"} gives "a\nb\n" and an empty list gives an empty text.
std::wstring Lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += line + L"\n";
    }
    return text;
}

const std::wstring kNoSchemes =
    L"The client's own schemes: no --wm-custom-schemes, so the host registers none.";
// A missing switch is not the same as an empty one: without it every frame may send, while
// "--wm-ipc-origins=" names no origin and lets no frame send (see AnEmptyListLetsNoFrameSend).
const std::wstring kNoList =
    L"The origin list: no --wm-ipc-origins, so script in every frame may send.";
// Expected only when every entry of the list reads as an origin; a list with a bad entry ends with
// kUnreadable instead.
const std::wstring kOnlyThese = L"  Only script in frames of these origins may send.";
const std::wstring kUnreadable = L"  An entry is not an origin: the host cannot tell what the list "
                                 L"means, and no frame may send.";
// Two entries parted by ";", each a scheme name, then ":" and its options parted by ",". The first
// is standard and so has origins; the second is not, and its URLs have none.
const std::wstring kSchemes = L"wrenmail:standard,secure,cors-enabled,fetch-enabled;"
                              L"wrenmail-res:local";
// The lines expected for kSchemes. It is built from that string, so it must stay below it: objects
// of one source file are initialised in the order of their definitions.
const std::vector<std::wstring> kSchemesOk = {
    L"The client's own schemes (--wm-custom-schemes \"" + kSchemes +
        L"\"), registered in every child process:",
    L"  ok    \"wrenmail:standard,secure,cors-enabled,fetch-enabled\": wrenmail with standard, "
    L"secure, cors-enabled, fetch-enabled; its URLs have the origin wrenmail://<host>, without a "
    L"port",
    L"  ok    \"wrenmail-res:local\": wrenmail-res with local; not standard: its URLs have no "
    L"origin",
};

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters and digits. The output is the whole text, one element per line without its newline.
// The exit code is 0 only when both switches read as written and every frame named may send,
// otherwise 1.
struct TSwitchCase {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    std::vector<std::wstring> output;
};

// Puts the parts one after the other in the order given, so that a row can mix shared lines such
// as kSchemesOk with lines of its own.
std::vector<std::wstring> Joined(std::initializer_list<std::vector<std::wstring>> parts) {
    std::vector<std::wstring> lines;
    for (const std::vector<std::wstring>& part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

const TSwitchCase kSwitchCases[] = {
    {"NoSwitchEveryFrameSends",
     {L"--wm-cef-dir=cef", L"https://stranger.test/", L"about:srcdoc"},
     0,
     {kNoSchemes, kNoList,
      L"Frame URL \"https://stranger.test/\": origin https://stranger.test; its script may send "
      L"(no origin list)",
      L"Frame URL \"about:srcdoc\": no origin (about: URLs have an opaque origin); its script may "
      L"send (no origin list)",
      L"Verdict: the host reads both switches as written, and script in every frame named may "
      L"send."}},
    {"TheClientsSchemeRegisteredAndListed",
     {L"--wm-custom-schemes=" + kSchemes,
      L"--wm-ipc-origins=https://app.wrenmail.local;WrenMail://UI/",
      L"wrenmail://ui:8080/index.html", L"blob:wrenmail://ui/7f3c9a2e",
      L"HTTPS://App.Wrenmail.Local:443/inbox.html"},
     0,
     Joined(
         {kSchemesOk,
          {L"The origin list (--wm-ipc-origins \"https://app.wrenmail.local;WrenMail://UI/\"):",
           L"  ok    \"https://app.wrenmail.local\": https://app.wrenmail.local",
           L"  ok    \"WrenMail://UI/\": wrenmail://ui", kOnlyThese,
           L"Frame URL \"wrenmail://ui:8080/index.html\": origin wrenmail://ui, listed; its "
           L"script may send",
           L"Frame URL \"blob:wrenmail://ui/7f3c9a2e\": origin wrenmail://ui, listed; its script "
           L"may send",
           L"Frame URL \"HTTPS://App.Wrenmail.Local:443/inbox.html\": origin "
           L"https://app.wrenmail.local, listed; its script may send",
           L"Verdict: the host reads both switches as written, and script in every frame named "
           L"may send."}})},
    {"FramesThatMayNotSend",
     {L"--wm-custom-schemes=" + kSchemes, L"--wm-ipc-origins=https://app.wrenmail.local",
      L"https://app.wrenmail.local.stranger.test/", L"wrenmail-res://ui/", L"other://ui/",
      L"blob:\x01https://app.wrenmail.local/7f3c9a2e", L"https://b%C3%BCcher.example/"},
     1,
     Joined(
         {kSchemesOk,
          {L"The origin list (--wm-ipc-origins \"https://app.wrenmail.local\"):",
           L"  ok    \"https://app.wrenmail.local\": https://app.wrenmail.local", kOnlyThese,
           L"Frame URL \"https://app.wrenmail.local.stranger.test/\": origin "
           L"https://app.wrenmail.local.stranger.test, not listed; its script may not send",
           L"Frame URL \"wrenmail-res://ui/\": no origin (wrenmail-res is not registered as a "
           L"standard scheme); its script may not send",
           L"Frame URL \"other://ui/\": no origin (other is not registered as a standard "
           L"scheme); its script may not send",
           L"Frame URL \"blob:\x01https://app.wrenmail.local/7f3c9a2e\": no origin (the URL after "
           L"\"blob:\" has none); its script may not send",
           L"Frame URL \"https://b%C3%BCcher.example/\": no origin (the browser refuses it, or "
           L"its host is beyond ASCII, which the host takes only in punycode); its script may "
           L"not send",
           L"Verdict: not as written: script in a frame named may not send."}})},
    {"SchemeEntriesThatAreNotRegistered",
     {L"--WM-CUSTOM-SCHEMES=wrenmail:standard;bad_name;x:locale;y:;https:standard;"
      L"WRENMAIL:local;",
      L"--wm-custom-schemes=ignored:standard"},
     1,
     {L"The client's own schemes (--wm-custom-schemes \"wrenmail:standard;bad_name;x:locale;y:;"
      L"https:standard;WRENMAIL:local;\"), registered in every child process:",
      L"  ok    \"wrenmail:standard\": wrenmail with standard; its URLs have the origin "
      L"wrenmail://<host>, without a port",
      L"  FAIL  \"bad_name\": no scheme name (a letter, then letters, digits, \"+\", \"-\" or "
      L"\".\"); not registered",
      L"  FAIL  \"x:locale\": \"locale\" is no option (standard, local, display-isolated, secure, "
      L"cors-enabled, csp-bypassing, fetch-enabled); not registered",
      L"  FAIL  \"y:\": an empty option word (standard, local, display-isolated, secure, "
      L"cors-enabled, csp-bypassing, fetch-enabled); not registered",
      L"  FAIL  \"https:standard\": https is a scheme of the browser's own; not registered",
      L"  FAIL  \"WRENMAIL:local\": wrenmail is named by an earlier entry, which counts; not "
      L"registered",
      L"  FAIL  \"\": an empty entry; not registered", kNoList,
      L"Verdict: not as written: an entry of --wm-custom-schemes is not registered."}},
    {"ListEntriesThatMakeTheListDropEveryCall",
     {L"--wm-ipc-origins=https://app.wrenmail.local;http://app;wrenmail.local;wrenmail://ui;"
      L"https://a.test/x;blob:https://a.test/x;",
      L"https://app.wrenmail.local/"},
     1,
     {kNoSchemes,
      L"The origin list (--wm-ipc-origins \"https://app.wrenmail.local;http://app;wrenmail.local;"
      L"wrenmail://ui;https://a.test/x;blob:https://a.test/x;\"):",
      L"  ok    \"https://app.wrenmail.local\": https://app.wrenmail.local",
      L"  ok    \"http://app\": http://app",
      L"  FAIL  \"wrenmail.local\": not an origin as the browser writes it (scheme://host, then "
      L"\":port\" where the scheme has ports, and at most one \"/\")",
      L"  FAIL  \"wrenmail://ui\": wrenmail is neither a special scheme nor registered as "
      L"standard: its URLs have no origin",
      L"  FAIL  \"https://a.test/x\": not an origin as the browser writes it (scheme://host, then "
      L"\":port\" where the scheme has ports, and at most one \"/\")",
      L"  FAIL  \"blob:https://a.test/x\": a blob: URL, which names no origin of its own",
      L"  FAIL  \"\": an empty entry", kUnreadable,
      L"Frame URL \"https://app.wrenmail.local/\": origin https://app.wrenmail.local; its script "
      L"may not send",
      L"Verdict: not as written: the origin list lets no frame send."}},
    {"AnEmptyListLetsNoFrameSend",
     {L"--wm-ipc-origins="},
     1,
     {kNoSchemes, L"The origin list (--wm-ipc-origins \"\"):",
      L"  The list names no origin: no frame may send.",
      L"Verdict: not as written: the origin list lets no frame send."}},
    {"APortOfTheClientsSchemeInTheList",
     {L"--wm-custom-schemes=wrenmail:standard", L"--wm-ipc-origins=wrenmail://ui:8080"},
     1,
     {L"The client's own schemes (--wm-custom-schemes \"wrenmail:standard\"), registered in "
      L"every child process:",
      L"  ok    \"wrenmail:standard\": wrenmail with standard; its URLs have the origin "
      L"wrenmail://<host>, without a port",
      L"The origin list (--wm-ipc-origins \"wrenmail://ui:8080\"):",
      L"  FAIL  \"wrenmail://ui:8080\": not an origin as the browser writes it (scheme://host, "
      L"then \":port\" where the scheme has ports, and at most one \"/\")",
      kUnreadable, L"Verdict: not as written: the origin list lets no frame send."}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSwitchCase. Without it a failure would show the row as raw bytes instead of its name.
void PrintTo(const TSwitchCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries the table's row to the test. The instantiated suite is called Table/WrencheckSwitches,
// so the plain TEST further down that uses the same suite name does not clash with it.
class WrencheckSwitches : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(WrencheckSwitches, ExplainsBothSwitchesAndEveryFrameWithItsExitCode) {
    const TSwitchCase& c = GetParam();
    const TCheckRun run = RunSwitchCheck(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The whole text is compared, so an extra, missing or reordered line fails as well as a
    // changed one.
    EXPECT_EQ(run.output, Lines(c.output));
}

// The row's name replaces the default index at the end of the test's name, for example
// ".../AnEmptyListLetsNoFrameSend", so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, WrencheckSwitches, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WrencheckSwitchesUsage, NeedsASwitchOrAURL) {
    const hosttest::TScratchFolder scratch;
    const launchertest::Process process =
        launchertest::StartWithOutput(hosttest::BinFolder() + L"\\Wrencheck.exe",
                                      L"Wrencheck.exe --switches", scratch.File(L"out.txt"));
    // These two are fatal because the exit code and the output mean nothing until the process has
    // started and ended.
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(process.WaitEnded(std::chrono::seconds(60)));
    // Code 2 marks wrong usage and keeps it apart from the verdicts 0 and 1.
    EXPECT_EQ(process.ExitCode(), 2u);
    EXPECT_EQ(launchertest::ReadUtf8File(scratch.File(L"out.txt")),
              L"Wrencheck: --switches needs a switch or a URL\n" + kWrencheckUsage);
}

// The frames of a case, each calling send with its own URL as the message's name: which of them
// the real host lets through.
std::vector<std::wstring> FramesTheHostLetsSend(const std::vector<std::wstring>& switches,
                                                const std::vector<std::wstring>& urls) {
    // The steps are played in order: WebKit's start first, as in a real renderer, then for each
    // URL a new context followed by a call from it.
    std::vector<std::string> steps = {R"({"op":"webkit_initialized"})"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // The index gives each frame its own id (frame0, frame1 and so on), which ties the call
        // below to the context created for the same URL.
        const std::string frame = "frame" + std::to_string(i);
        // The quoted text brings its own quotation marks, which is why the JSON pieces below put
        // none around it.
        const std::string url = testengine::JsonQuote(wren::Utf8(urls[i]));
        steps.push_back(R"({"op":"context_created","frame":")" + frame + R"(","url":)" + url + "}");
        // The frame's URL is the only argument of send, so each message that gets through carries
        // in its name the URL of the frame it came from.
        steps.push_back(
            R"({"op":"call","frame":")" + frame +
            R"(","extension":"ipcRendererNorrow","function":"send","args":[{"type":"string","value":)" +
            url + "}]}");
    }
    const hosttest::TRendererRun run = hosttest::RunRenderer(steps, switches);
    // A run cut off early would lack messages, and the caller would take the missing ones for
    // refusals.
    EXPECT_TRUE(run.ended);
    std::vector<std::wstring> sent;
    for (const JsonValue& message : EventsOf(run.trace, "send_process_message")) {
        sent.push_back(wren::Utf16(message["name"].Text()));
    }
    return sent;
}

// Whether Wrencheck says that script in a frame at `url` may send.
bool WrencheckLetsSend(const std::wstring& output, const std::wstring& url) {
    for (const std::wstring& line : launchertest::SplitLines(output)) {
        if (line.rfind(L"Frame URL \"" + url + L"\": ", 0) == 0) {
            // A refusal reads "its script may not send", which does not contain this phrase.
            return line.find(L"its script may send") != std::wstring::npos;
        }
    }
    // Without this failure a missing line would count as a refusal and agree unnoticed with a host
    // that refuses the frame.
    ADD_FAILURE() << "no line for " << wren::Utf8(url);
    return false;
}

// No verdict is written down here: the two programs are only compared with each other, and the
// table above fixes what Wrencheck says.
TEST(WrencheckSwitches, GivesEveryFrameTheHostsOwnVerdict) {
    // The URLs must differ from one another, since both answers are looked up by the URL's text
    // alone.
    const std::vector<std::wstring> urls = {
        L"https://app.wrenmail.local/inbox.html",
        L"https://APP.wrenmail.local:443/",
        L"https://app.wrenmail.local:8443/",
        L"wrenmail://ui/index.html",
        L"wrenmail://ui:8080/",
        L"blob:wrenmail://ui/7f3c9a2e",
        L"wrenmail-res://ui/",
        L"about:srcdoc",
        L"http://app/",
        L"https://stranger.test/",
    };
    // By the rules in the table, the first set lets all ten frames send. The second lets none,
    // because wrenmail is listed but not registered. The third registers it and lets five send:
    // the first two https URLs, both wrenmail: ones and the blob: one; port 8443 makes another
    // origin. The fifth is spoiled by "wrenmail.local", and the last list is empty.
    const std::vector<std::vector<std::wstring>> switchSets = {
        {},
        {L"--wm-ipc-origins=https://app.wrenmail.local;wrenmail://ui"},
        {L"--wm-custom-schemes=wrenmail:standard;wrenmail-res:local",
         L"--wm-ipc-origins=https://app.wrenmail.local;wrenmail://ui"},
        {L"--wm-custom-schemes=wrenmail:standard", L"--wm-ipc-origins=wrenmail://ui;http://app"},
        {L"--wm-custom-schemes=wrenmail:standard",
         L"--wm-ipc-origins=https://app.wrenmail.local;http://app;wrenmail.local"},
        {L"--wm-ipc-origins="},
    };
    for (const std::vector<std::wstring>& switches : switchSets) {
        std::wstring shown;
        for (const std::wstring& item : switches) {
            shown += item + L" ";
        }
        SCOPED_TRACE(wren::Utf8(shown));
        // Wrencheck gets the switches and the URLs on one command line; the host gets only the
        // switches, and meets the URLs as frames of its scenario.
        std::vector<std::wstring> arguments = switches;
        arguments.insert(arguments.end(), urls.begin(), urls.end());
        const TCheckRun check = RunSwitchCheck(arguments);
        const std::vector<std::wstring> sent = FramesTheHostLetsSend(switches, urls);
        for (const std::wstring& url : urls) {
            const bool hostSent = std::find(sent.begin(), sent.end(), url) != sent.end();
            EXPECT_EQ(WrencheckLetsSend(check.output, url), hostSent) << wren::Utf8(url);
        }
    }
}

} // namespace
