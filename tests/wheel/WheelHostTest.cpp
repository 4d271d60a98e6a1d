// The host's side of the wheel-scroll script, run for real: Wrenhost.exe as a renderer child
// against the test engine, read back from the engine's trace.

#include "CefWheelScroll.h"
#include "HostTestSupport.h"
#include "WheelScrollScript.h"
#include "WheelSettingStep.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using testengine::JsonValue;
using HostRunResult = hosttest::TRendererRun;
using hosttest::EventsOf;

hosttest::TRendererRun RunHost(const std::vector<std::string>& steps,
                               const std::vector<std::wstring>& switches) {
    return hosttest::RunRenderer(steps, switches);
}

// The frame name is pasted in without JSON escaping, so it must hold no quote or backslash; the
// same goes for the other step builders below.
std::string ContextIn(const std::string& frame) {
    return R"({"op":"context_created","frame":")" + frame + R"("})";
}

// argsJson must be a complete JSON array, since it is inserted as it stands: "[]" sends a message
// without arguments.
std::string MessageTo(const std::string& frame, const std::string& name,
                      const std::string& argsJson) {
    return R"({"op":"process_message","frame":")" + frame + R"(","name":")" + name +
           R"(","args":)" + argsJson + "}";
}

std::string LinesMessageTo(const std::string& frame, int lines) {
    return MessageTo(frame, "wmWheelScrollLines",
                     R"([{"type":"int","value":)" + std::to_string(lines) + "}]");
}

std::string Invalidate(const std::string& frame) {
    return R"({"op":"invalidate_frame","frame":")" + frame + R"("})";
}

// Settings(5, 1) gives --wm-wheel-lines=5 and --wm-wheel-listener=1, the values a host starts with
// before any message arrives.
std::vector<std::wstring> Settings(int lines, int mode) {
    return {L"--wm-wheel-lines=" + std::to_wstring(lines),
            L"--wm-wheel-listener=" + std::to_wstring(mode)};
}

// The value the script text gives one of its variables ("var <name> = <value>;").
std::string ScriptValue(const std::string& code, const std::string& name) {
    // The value is the text from " = " up to the first semicolon, taken from the first match, so
    // an expression comes back unevaluated. The name goes into the pattern unescaped and must hold
    // only plain identifier characters.
    std::smatch match;
    const std::regex pattern("var " + name + " = ([^;]*);");
    // "<absent>" equals no value the tests expect, so a missing variable shows up as a failed
    // comparison.
    return std::regex_search(code, match, pattern) ? match[1].str() : "<absent>";
}

// What the host had the engine run, as (frame, code) in order.
struct ScriptRun {
    std::string frame;
    std::string code;
};

std::vector<ScriptRun> ScriptsRun(const HostRunResult& result) {
    std::vector<ScriptRun> runs;
    for (const JsonValue& e : EventsOf(result.trace, "execute_java_script")) {
        EXPECT_EQ(e["url"].Text(), "") << "script address";
        EXPECT_EQ(e["line"].number, 0) << "start line";
        runs.push_back({e["frame"].Text(), e["code"].Text()});
    }
    return runs;
}

// Every run: exit code 0, the engine saw no misuse, and the host kept no reference.
void ExpectCleanRun(const HostRunResult& result) {
    EXPECT_EQ(result.exitCode, 0u);
    for (const JsonValue& e : EventsOf(result.trace, "error")) {
        ADD_FAILURE() << "engine error: " << e["message"].Text();
    }
    const auto refs = EventsOf(result.trace, "refs");
    // Guards refs[0] below. ASSERT leaves only this helper, so the calling test goes on after a
    // failure here.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]["outstanding"].number, 0);
}

// Must match the host's text character for character, as the tests compare the whole line. The
// number is passed as text: "8" ends in window.wmSetWheelScroll(8);
std::string UpdateLine(const std::string& lines) {
    return "if (window.wmSetWheelScroll) window.wmSetWheelScroll(" + lines + ");";
}

TEST(WheelInjection, EveryContextGetsAFreshScriptWithTheLinesOfThatMoment) {
    // The line count belongs to the whole host, not to a frame. Both first contexts get 5 from the
    // switch; the message to sub1 runs an update line there alone, yet the next context of main
    // starts with 8. After -3 is sent to main, sub2 starts with -3.
    const HostRunResult result =
        RunHost({ContextIn("main"), ContextIn("sub1"), LinesMessageTo("sub1", 8), ContextIn("main"),
                 LinesMessageTo("main", -3), ContextIn("sub2")},
                Settings(5, 1));
    ExpectCleanRun(result);
    const std::vector<ScriptRun> runs = ScriptsRun(result);
    ASSERT_EQ(runs.size(), 6u);
    const struct {
        std::string frame;
        std::string lines; // empty: the update line
        std::string update;
    } expected[] = {{"main", "5", ""}, {"sub1", "5", ""},  {"sub1", "", "8"},
                    {"main", "8", ""}, {"main", "", "-3"}, {"sub2", "-3", ""}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(runs[i].frame, expected[i].frame);
        // An update row has no script variables to look up, so its whole text is compared instead.
        if (expected[i].lines.empty()) {
            EXPECT_EQ(runs[i].code, UpdateLine(expected[i].update));
            continue;
        }
        EXPECT_EQ(ScriptValue(runs[i].code, "cfgLines"), expected[i].lines);
        EXPECT_EQ(ScriptValue(runs[i].code, "mode"), "1");
        // Mode 1 never consults the system setting, so this holds whatever the prefix has stored.
        EXPECT_EQ(ScriptValue(runs[i].code, "sysLarge"), "false");
        EXPECT_EQ(runs[i].code.find_first_of("\r\n"), std::string::npos) << "one line";
    }
}

TEST(WheelInjection, AnInvalidFrameGetsNothing) {
    // sub1 is invalidated before its context is reported, so the single run left must be the one
    // for main.
    const HostRunResult result =
        RunHost({Invalidate("sub1"), ContextIn("sub1"), ContextIn("main")}, Settings(2, 0));
    ExpectCleanRun(result);
    const std::vector<ScriptRun> runs = ScriptsRun(result);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].frame, "main");
}

TEST(WheelLinesMessage, AMessageForAnInvalidFrameStillSetsTheLinesOfLaterContexts) {
    // The message does two things, and only one needs a valid frame: no update line runs in sub1,
    // but 6 replaces the 2 from the switch and the message still counts as handled.
    const HostRunResult result =
        RunHost({Invalidate("sub1"), LinesMessageTo("sub1", 6), ContextIn("main")}, Settings(2, 0));
    ExpectCleanRun(result);
    const std::vector<ScriptRun> runs = ScriptsRun(result);
    ASSERT_EQ(runs.size(), 1u) << "nothing is run in the invalid frame";
    EXPECT_EQ(runs[0].frame, "main");
    EXPECT_EQ(ScriptValue(runs[0].code, "cfgLines"), "6");
    const auto results = EventsOf(result.trace, "message_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]["handled"].boolean);
}

TEST(WheelLinesMessage, OtherNamesAreLeftUnhandledAndChangeNothing) {
    // Near misses in letter case and length, an unrelated name and an empty one: a comparison that
    // ignored case or looked only at a prefix would accept one of them.
    const std::string names[] = {"wmwheelscrolllines", "wmWheelScrollLinesX", "WmWheelScrollLines",
                                 "wmWheelScrollLine",  "ipcMessage",          ""};
    std::vector<std::string> scenario = {ContextIn("main")};
    for (const std::string& name : names) {
        // The 9 differs from the 4 set by the switch, so a name taken by mistake would show in the
        // context created last.
        scenario.push_back(MessageTo("main", name, R"([{"type":"int","value":9}])"));
    }
    scenario.push_back(ContextIn("main"));
    const HostRunResult result = RunHost(scenario, Settings(4, 0));
    ExpectCleanRun(result);
    const auto results = EventsOf(result.trace, "message_result");
    // There must be one result per message before names[i] can be paired with results[i].
    ASSERT_EQ(results.size(), std::size(names));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("name '" + names[i] + "'");
        EXPECT_EQ(results[i]["name"].Text(), names[i]);
        EXPECT_FALSE(results[i]["handled"].boolean);
    }
    const std::vector<ScriptRun> runs = ScriptsRun(result);
    ASSERT_EQ(runs.size(), 2u) << "no update line was run";
    EXPECT_EQ(ScriptValue(runs[1].code, "cfgLines"), "4");
}

TEST(WheelLinesMessage, UpdateLineAndNextContextFollowArgumentZero) {
    const struct {
        const char* name;
        std::string args;
        std::string lines;
    } cases[] = {
        {"positive", R"([{"type":"int","value":4}])", "4"},
        {"zero", R"([{"type":"int","value":0}])", "0"},
        {"negative", R"([{"type":"int","value":-7}])", "-7"},
        {"largest", R"([{"type":"int","value":2147483647}])", "2147483647"},
        {"smallest", R"([{"type":"int","value":-2147483648}])", "-2147483648"},
        {"further arguments ignored",
         R"([{"type":"int","value":3},{"type":"int","value":11},{"type":"string","value":"x"}])",
         "3"},
        // The engine's integer query gives 0 for an entry of another type or a missing one.
        {"string argument", R"([{"type":"string","value":"12"}])", "0"},
        {"no argument", "[]", "0"},
    };
    // Each case gives three runs: the first context with the 5 of the switch, the update line, and
    // the context of sub1. No case expects 5, so a host that ignored the message could not pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRunResult result = RunHost(
            {ContextIn("main"), MessageTo("main", "wmWheelScrollLines", c.args), ContextIn("sub1")},
            Settings(5, 0));
        ExpectCleanRun(result);
        const std::vector<ScriptRun> runs = ScriptsRun(result);
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[1].frame, "main");
        EXPECT_EQ(runs[1].code, UpdateLine(c.lines));
        EXPECT_EQ(ScriptValue(runs[2].code, "cfgLines"), c.lines);
        const auto results = EventsOf(result.trace, "message_result");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0]["handled"].boolean);
    }
}

// The prefix's wheel setting decides sysLarge, and only in mode 0. Changes the setting of the
// whole prefix (put back afterwards): these tests hold the lock wheel_setting.
TEST(WheelSystemSetting, DecidesSysLargeInModeZeroOnly) {
    const struct {
        UINT setting;
        bool large;
    } settings[] = {
        {3, false},
        {6, false},
        {7, true},
        {0, false},
        {WHEEL_PAGESCROLL, false}, // one page per notch
        {2147483647, true},
        // 42949673 x 100 wraps to 4 in 32 bits: the probe must not call it small.
        {42949673, true},
    };
    // 5 and -1 have no meaning of their own here: they must reach the script unchanged and leave
    // sysLarge false, as modes 1 and 2 do.
    const int modes[] = {0, 1, 2, 5, -1};
    for (const auto& s : settings) {
        // Set before the host starts, because each run is a new process that reads the setting for
        // itself. The destructor stores the old value at the end of each pass, and also when an
        // ASSERT leaves the test early.
        const wheeltest::ScopedWheelSetting scoped(s.setting);
        // ok() is false when the old value could not be read or the new one did not read back as
        // stored; the runs would then be judged against the wrong setting.
        ASSERT_TRUE(scoped.ok()) << "cannot set the wheel setting to " << s.setting;
        for (int mode : modes) {
            SCOPED_TRACE("setting " + std::to_string(s.setting) + ", mode " + std::to_string(mode));
            const HostRunResult result = RunHost({ContextIn("main")}, Settings(0, mode));
            ExpectCleanRun(result);
            const std::vector<ScriptRun> runs = ScriptsRun(result);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(ScriptValue(runs[0].code, "mode"), std::to_string(mode));
            // The condition groups as (mode == 0 && s.large), so a large setting gives "true" in
            // mode 0 alone.
            EXPECT_EQ(ScriptValue(runs[0].code, "sysLarge"),
                      mode == 0 && s.large ? "true" : "false");
        }
    }
}

// The same judgement with the query in the test's hand, which reaches what no prefix setting
// can: a query that fails. The readable rows show that the answer follows the reader.
std::optional<UINT> g_readerAnswer;
// Passed as a plain function, which can capture nothing, so the answer travels through the global;
// each case must set it before the call. An empty optional stands for a failed query.
std::optional<UINT> TestReader() {
    return g_readerAnswer;
}

TEST(WheelSystemSetting, ASettingThatCannotBeReadCountsAsLarge) {
    const struct {
        const char* name;
        std::optional<UINT> reading;
        bool large;
    } cases[] = {
        {"query fails", std::nullopt, true},
        {"3 lines", 3u, false},
        {"7 lines", 7u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_readerAnswer = c.reading;
        // Calls the probe directly, with no host process and no change to the prefix's setting.
        EXPECT_EQ(SystemWheelScrollIsLarge(&TestReader), c.large);
    }
}

// The texts themselves, for extreme values: one line, no line comment, decimal numbers.
TEST(WheelScriptText, IsOneLineWithDecimalValues) {
    const struct {
        int32_t lines;
        int32_t mode;
        bool sysLarge;
    } cases[] = {{0, 0, false},
                 {3, 1, true},
                 {-1, 2, false},
                 {INT_MIN, INT_MAX, true},
                 {INT_MAX, INT_MIN, false}};
    for (const auto& c : cases) {
        // Built in the test's own process, so values can be tried without starting a host for each
        // one. Swapping INT_MIN and INT_MAX between lines and mode covers both limits in both
        // places.
        const std::wstring wide = BuildWheelScrollScriptText(c.lines, c.mode, c.sysLarge);
        // Narrows character by character, which keeps the text intact only as long as it is plain
        // ASCII.
        const std::string code(wide.begin(), wide.end());
        SCOPED_TRACE(std::to_string(c.lines) + "/" + std::to_string(c.mode));
        EXPECT_EQ(code.find_first_of("\r\n"), std::string::npos);
        // In a script of one line, a line comment would swallow everything after it.
        EXPECT_EQ(code.find("//"), std::string::npos);
        EXPECT_EQ(ScriptValue(code, "cfgLines"), std::to_string(c.lines));
        EXPECT_EQ(ScriptValue(code, "mode"), std::to_string(c.mode));
        EXPECT_EQ(ScriptValue(code, "sysLarge"), c.sysLarge ? "true" : "false");
        EXPECT_EQ(ScriptValue(code, "AUTO_MAX_PX"), "200");
        // The quotient stays an expression in the script, so no rounded decimal is written into
        // the text.
        EXPECT_EQ(ScriptValue(code, "CHROMIUM_PX_PER_LINE"), "100 / 3");
        // Pins how the mode is judged: 1 satisfies the condition by itself, 2 fails both halves,
        // and for other modes the terms after && decide.
        EXPECT_NE(code.find("mode === 1 || (mode !== 2 &&"), std::string::npos);
    }
    // The smallest int has no positive counterpart, so writing the sign and then the negated
    // number would overflow here.
    EXPECT_EQ(BuildWheelLinesUpdateScript(INT_MIN),
              L"if (window.wmSetWheelScroll) window.wmSetWheelScroll(-2147483648);");
}

} // namespace
