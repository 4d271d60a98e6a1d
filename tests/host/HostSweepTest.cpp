// Fault sweeps: the test engine fails every answer it gives the real Wrenhost.exe in turn (a
// result of an export or of a member of its objects, an object or string handed into a callback:
// NULL, 0, false or an empty string, as the runtime can; tests/engine/FaultPlan.h). After each
// failure the host must have gone on to the end, given back every engine reference and userfree
// string, broken no rule of the engine, and done what its rules say for that failure.
//
// A sweep's table names every answer in the order in which the host asks for it, with what the
// engine then sees the host do; its first row is the run in which nothing fails. An answer that
// the host starts to ask for, or stops asking for, fails the sweep until the table names it.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using hosttest::EventsOf;
using testengine::JsonValue;

// One answer of the engine that fails ("" for none), and what the host then does.
struct TFaultRow {
    std::string answer;  // as the engine names it: "frame main.is_valid", "cef_api_hash"
    std::string outcome; // what the engine saw the host do (Outcome below)
    bool onlyWithOriginList = false; // asked for only when "wm-ipc-origins" is given
};

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : separator) + lines[i];
    }
    return text;
}

// "script <frame> <cfgLines>" for the wheel-scroll script, "update <frame> <lines>" for its
// update line.
std::string ScriptLine(const JsonValue& event) {
    const std::string code = event["code"].Text();
    const std::string frame = event["frame"].Text();
    const std::string update = "if (window.wmSetWheelScroll) window.wmSetWheelScroll(";
    std::smatch match;
    std::string line = "js " + frame;
    if (code.rfind(update, 0) == 0 && code.size() > update.size() + 2 &&
        code.compare(code.size() - 2, 2, ");") == 0) {
        line =
            "update " + frame + " " + code.substr(update.size(), code.size() - update.size() - 2);
    } else if (std::regex_search(code, match, std::regex("var cfgLines = ([^;]*);"))) {
        line = "script " + frame + " " + match[1].str();
    }
    return line + (event["valid"].boolean ? "" : " (invalid frame)");
}

// "send <frame> <name>[<entry>,...]": a string entry as its text, a null one as "~", another
// as its type.
std::string SendLine(const JsonValue& event) {
    std::vector<std::string> entries;
    for (const JsonValue& arg : event["args"].items) {
        const std::string type = arg["type"].Text();
        entries.push_back(type == "string" ? arg["value"].Text() : type == "null" ? "~" : type);
    }
    std::string line = "send " + event["frame"].Text() + " " + event["name"].Text() + "[" +
                       Joined(entries, ",") + "]";
    if (event["target"].number != 0) {
        line += " (to a renderer)";
    }
    return line + (event["valid"].boolean ? "" : " (invalid frame)");
}

std::string ExecuteLine(const JsonValue& event) {
    std::string line = "execute " + event["function"].Text() + ": " +
                       (event["handled"].boolean ? "handled" : "not handled");
    if (event["retval"].boolean) {
        line += " retval";
    }
    if (!event["exception"].Text().empty()) {
        line += " throws " + event["exception"].Text();
    }
    if (!event["error"].Text().empty()) {
        line += " (" + event["error"].Text() + ")";
    }
    return line;
}

// What the engine saw the host do, one short line per event, joined by "; ".
std::string Outcome(const std::vector<JsonValue>& events) {
    std::vector<std::string> lines;
    for (const JsonValue& e : events) {
        const std::string event = e["event"].Text();
        if (event == "register_extension") {
            lines.push_back((e["result"].number != 0 ? "registered " : "refused ") +
                            e["name"].Text());
        } else if (event == "execute_java_script") {
            lines.push_back(ScriptLine(e));
        } else if (event == "send_process_message") {
            lines.push_back(SendLine(e));
        } else if (event == "message_result") {
            lines.push_back((e["handled"].boolean ? "handled " : "passed ") + e["name"].Text());
        } else if (event == "execute_result") {
            lines.push_back(ExecuteLine(e));
        } else if (event == "execute_process") {
            lines.push_back("execute_process");
        } else if (event == "exit") {
            lines.push_back("exit " + std::to_string(static_cast<long long>(e["code"].number)));
        }
    }
    return Joined(lines, "; ");
}

// What holds after every failure: the host went on to the end (the engine's account of the
// references of the run or round is there, once the child ran), gave back every reference and
// userfree string that the engine handed it, and broke no rule of the engine.
void ExpectNothingLost(const std::vector<JsonValue>& events) {
    for (const JsonValue& e : EventsOf(events, "error")) {
        ADD_FAILURE() << "engine rule broken: " << e["message"].Text();
    }
    for (const JsonValue& e : EventsOf(events, "fatal")) {
        ADD_FAILURE() << "engine ended the process: " << e["message"].Text();
    }
    const std::vector<JsonValue> refs = EventsOf(events, "refs");
    if (refs.empty()) {
        const bool ran =
            !EventsOf(events, "execute_process").empty() || !EventsOf(events, "round").empty();
        EXPECT_FALSE(ran) << "the host never came to the end: it crashed or hung";
        return;
    }
    std::vector<std::string> held;
    for (const JsonValue& detail : refs.back()["details"].items) {
        held.push_back(detail.Text());
    }
    EXPECT_EQ(refs.back()["outstanding"].number, 0) << "still held: " << Joined(held, ", ");
}

// The answer that failed in a run or round ("" for none).
std::string FailedAnswer(const std::vector<JsonValue>& events) {
    const std::vector<JsonValue> faults = EventsOf(events, "fault");
    return faults.empty() ? std::string() : faults[0]["call"].Text();
}

std::string Failing(const std::vector<JsonValue>& events) {
    const std::string answer = FailedAnswer(events);
    return (answer.empty() ? "nothing" : answer) + " fails";
}

// Judges the run or round in which answer `k` failed by row `k` of `rows`: nothing was lost,
// and the host did what the row says (`outcome`: what it was seen to do). False once the
// answers and the rows part (an answer the table does not name, or another one than the row's):
// the rows after that judge nothing.
bool ExpectRow(const std::vector<TFaultRow>& rows, std::size_t k,
               const std::vector<JsonValue>& events, const std::string& outcome) {
    ExpectNothingLost(events);
    const std::string answer = FailedAnswer(events);
    if (k >= rows.size() || answer != rows[k].answer) {
        ADD_FAILURE() << "answer " << k << " of the host is " << (answer.empty() ? "none" : answer)
                      << ", the table's row " << k << " names "
                      << (k >= rows.size() ? "nothing" : rows[k].answer)
                      << ": the table must name every answer in the host's order";
        return false;
    }
    EXPECT_EQ(outcome, rows[k].outcome);
    return true;
}

// The trace of a sweep: its rounds (each from its "round" event to its own account of
// references) and the rest of the run.
struct TSweepTrace {
    std::vector<std::vector<JsonValue>> rounds;
    std::vector<JsonValue> rest;
};

TSweepTrace CutIntoRounds(const std::vector<JsonValue>& trace) {
    TSweepTrace cut;
    bool inRound = false;
    for (const JsonValue& e : trace) {
        if (e["event"].Text() == "round") {
            cut.rounds.emplace_back();
            inRound = true;
        }
        (inRound ? cut.rounds.back() : cut.rest).push_back(e);
        if (e["event"].Text() == "refs" && e["round"].type == JsonValue::Type::Number) {
            inRound = false;
        }
    }
    return cut;
}

// The events of a round's swept steps.
std::vector<JsonValue> SweptEvents(const std::vector<JsonValue>& round) {
    std::vector<JsonValue> swept;
    bool reached = false;
    for (const JsonValue& e : round) {
        if (reached) {
            swept.push_back(e);
        }
        reached = reached || e["event"].Text() == "swept";
    }
    return swept;
}

void ReportSize(const char* sweep, std::size_t answers) {
    std::printf("[ SWEEP    ] %s: %zu answers failed in turn\n", sweep, answers);
}

// Runs Wrenhost.exe as a renderer with `switches` once, the test engine playing `steps` in
// rounds: first with nothing failing, then once for each answer of the swept steps (those after
// {"op":"sweep"}) failing in turn. Round k is judged by row k.
void ExpectRendererSweep(const char* sweep, const std::vector<std::string>& steps,
                         const std::vector<std::wstring>& switches,
                         const std::vector<TFaultRow>& rows) {
    const hosttest::TScopedEnvironment faults(L"WREN_TEST_ENGINE_FAULT", L"sweep");
    const hosttest::TRendererRun run = hosttest::RunRenderer(steps, switches);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    const TSweepTrace trace = CutIntoRounds(run.trace);
    ASSERT_FALSE(trace.rounds.empty()) << "the engine played no round";
    bool judged = true;
    for (std::size_t k = 0; k < trace.rounds.size(); ++k) {
        const std::vector<JsonValue>& round = trace.rounds[k];
        SCOPED_TRACE("round " + std::to_string(k) + ": " + Failing(round));
        if (judged) {
            judged = ExpectRow(rows, k, round, Outcome(SweptEvents(round)));
        } else {
            ExpectNothingLost(round);
        }
    }
    // A round without its end has been reported (the host crashed or hung in it); otherwise the
    // table must not name more answers than the host asks for, and the run ends clean.
    if (!EventsOf(trace.rounds.back(), "refs").empty()) {
        EXPECT_FALSE(judged && trace.rounds.size() < rows.size())
            << "the host asks for " << trace.rounds.size() - 1 << " answers, the table names "
            << rows.size() - 1;
        SCOPED_TRACE("the end of the run");
        ExpectNothingLost(trace.rest);
    }
    ReportSize(sweep, trace.rounds.size() - 1);
}

std::string WheelLines(int lines) {
    return R"({"op":"process_message","frame":"main","name":"wmWheelScrollLines","args":[{"type":"int","value":)" +
           std::to_string(lines) + "}]}";
}

// A renderer's events: the extension registered when the page engine starts, a context of the
// main frame, the wheel-lines message to it, and a context of a sub-frame. Before each round an
// unswept message puts WheelLines back to 2.
TEST(FaultSweep, RendererEventsGoOnAfterEachFailedAnswer) {
    const std::string all = "registered ipcRendererNorrow; script main 2; update main 4; "
                            "handled wmWheelScrollLines; script sub1 4";
    const std::string noMainScript =
        "registered ipcRendererNorrow; update main 4; handled wmWheelScrollLines; script sub1 4";
    const std::string unhandled =
        "registered ipcRendererNorrow; script main 2; passed wmWheelScrollLines; script sub1 2";
    const std::string noUpdate =
        "registered ipcRendererNorrow; script main 2; handled wmWheelScrollLines; script sub1 4";
    const std::string noSubScript = "registered ipcRendererNorrow; script main 2; update main 4; "
                                    "handled wmWheelScrollLines";
    const std::vector<TFaultRow> rows = {
        {"", all},
        {"cef_register_extension",
         "script main 2; update main 4; handled wmWheelScrollLines; script sub1 4"},
        {"on_context_created main: browser", all},
        {"on_context_created main: frame", noMainScript},
        {"on_context_created main: context", all},
        {"frame main.is_valid", noMainScript},
        {"on_process_message_received main: browser", all},
        {"on_process_message_received main: frame", noUpdate},
        {"on_process_message_received main: message", unhandled},
        {"message wmWheelScrollLines.get_name", unhandled},
        // A message without a list: handled, and WheelLines stays as it was.
        {"message wmWheelScrollLines.get_argument_list",
         "registered ipcRendererNorrow; script main 2; handled wmWheelScrollLines; "
         "script sub1 2"},
        // The engine's integer query gives 0.
        {"list.get_int(0)", "registered ipcRendererNorrow; script main 2; update main 0; "
                            "handled wmWheelScrollLines; script sub1 0"},
        {"frame main.is_valid", noUpdate},
        {"on_context_created sub1: browser", all},
        {"on_context_created sub1: frame", noSubScript},
        {"on_context_created sub1: context", all},
        {"frame sub1.is_valid", noSubScript},
    };
    ExpectRendererSweep("renderer events",
                        {
                            WheelLines(2),
                            R"({"op":"sweep"})",
                            R"({"op":"webkit_initialized"})",
                            R"({"op":"context_created","frame":"main"})",
                            WheelLines(4),
                            R"({"op":"context_created","frame":"sub1"})",
                        },
                        {L"--wm-wheel-lines=2", L"--wm-wheel-listener=1"}, rows);
}

// ipcRenderer.send from the main frame with a name and a value of each kind, without and with
// an origin list that lists the page. Only the name and the second text show as text; every
// other value travels as an empty string.
TEST(FaultSweep, SendIsDroppedOrCarriesWhatTheEngineGave) {
    const auto sent = [](const std::string& message) {
        return "send main " + message + "; execute send: handled";
    };
    const std::string all = sent("note[note,a,,,,,,,]");
    const std::string dropped = "execute send: handled";
    const std::vector<TFaultRow> table = {
        {"", all},
        {"execute send: name", "execute send: not handled"},
        {"execute send: object", all},
        {"execute send: argument 0", dropped},
        {"execute send: argument 1", sent("note[note,,,,,,,,]")},
        {"execute send: argument 2", all},
        {"execute send: argument 3", all},
        {"execute send: argument 4", all},
        {"execute send: argument 5", all},
        {"execute send: argument 6", all},
        {"execute send: argument 7", all},
        {"execute send: argument 8", all},
        {"cef_v8_context_get_current_context", dropped, true},
        {"context main.get_frame", dropped, true},
        {"frame main.get_url", dropped, true},
        {"value argument 0 string.is_string", dropped},
        // The name's text is read once: an empty text is the name and entry 0.
        {"value argument 0 string.get_string_value", sent("[,a,,,,,,,]")},
        {"cef_process_message_create", dropped},
        // A message that cannot carry its arguments is not sent.
        {"message note.get_argument_list", dropped},
        // A store that fails is ignored: that entry is no string.
        {"list.set_string(0)", sent("note[~,a,,,,,,,]")},
        {"value argument 1 string.get_string_value", sent("note[note,,,,,,,,]")},
        {"list.set_string(1)", sent("note[note,~,,,,,,,]")},
        {"value argument 2 int.get_string_value", all},
        {"list.set_string(2)", sent("note[note,a,~,,,,,,]")},
        {"value argument 3 double.get_string_value", all},
        {"list.set_string(3)", sent("note[note,a,,~,,,,,]")},
        {"value argument 4 bool.get_string_value", all},
        {"list.set_string(4)", sent("note[note,a,,,~,,,,]")},
        {"value argument 5 null.get_string_value", all},
        {"list.set_string(5)", sent("note[note,a,,,,~,,,]")},
        {"value argument 6 undefined.get_string_value", all},
        {"list.set_string(6)", sent("note[note,a,,,,,~,,]")},
        {"value argument 7 object.get_string_value", all},
        {"list.set_string(7)", sent("note[note,a,,,,,,~,]")},
        {"value argument 8 string.get_string_value", all},
        // The last store failing leaves the list one entry short.
        {"list.set_string(8)", sent("note[note,a,,,,,,]")},
        {"cef_v8_context_get_current_context", dropped},
        {"context main.get_browser", dropped},
        {"browser.get_main_frame", dropped},
        {"frame main.is_valid", dropped},
    };
    const std::vector<std::string> steps = {
        R"({"op":"webkit_initialized"})",
        R"({"op":"context_created","frame":"main"})",
        R"({"op":"sweep"})",
        R"({"op":"call","frame":"main","extension":"ipcRendererNorrow","function":"send","args":[)"
        R"({"type":"string","value":"note"},{"type":"string","value":"a"},{"type":"int","value":7},)"
        R"({"type":"double","value":1.5},{"type":"bool","value":true},{"type":"null"},)"
        R"({"type":"undefined"},{"type":"object"},{"type":"string","value":""}]})",
    };
    for (const bool originList : {false, true}) {
        SCOPED_TRACE(originList ? "with an origin list" : "without an origin list");
        std::vector<TFaultRow> rows;
        for (const TFaultRow& row : table) {
            if (originList || !row.onlyWithOriginList) {
                rows.push_back(row);
            }
        }
        ExpectRendererSweep(originList ? "send with an origin list" : "send", steps,
                            originList
                                ? std::vector<std::wstring>{L"--wm-ipc-origins=https://pages.test"}
                                : std::vector<std::wstring>{},
                            rows);
    }
}

// The entry and the engine's set-up, one process for each failing answer (the set-up runs once
// per process): the API hash, the child's run and the command-line hook.
TEST(FaultSweep, EntryGoesOnOrShowsTheVersionBoxAfterEachFailedAnswer) {
    const std::string all = "execute_process; exit 0";
    const std::vector<TFaultRow> rows = {
        {"", all},
        {"cef_api_hash", "box Unsupported CEF version !"},
        {"cef_execute_process", "execute_process; exit -1"},
        {"on_before_command_line_processing: process_type", all},
        {"on_before_command_line_processing: command_line", all},
    };
    // Answer n fails in run n; the first run in which none fails is the one with nothing
    // failing, and ends the sweep.
    std::size_t run = 1;
    for (bool judged = true;; ++run) {
        const hosttest::TScopedEnvironment faults(L"WREN_TEST_ENGINE_FAULT", std::to_wstring(run));
        const hosttest::THostResult result = hosttest::RunHost(L"--type=renderer \"--wm-cef-dir=" +
                                                               hosttest::EngineFolder() + L"\"");
        SCOPED_TRACE("run " + std::to_string(run) + ": " + Failing(result.trace));
        EXPECT_EQ(result.exitCode, 0u);
        std::string outcome = Outcome(result.trace);
        if (result.boxText) {
            const std::string box =
                "box " + hosttest::Utf8(result.boxText->substr(0, result.boxText->find(L'\r')));
            outcome = outcome.empty() ? box : box + "; " + outcome;
        }
        const bool failed = !FailedAnswer(result.trace).empty();
        if (judged) {
            judged = ExpectRow(rows, failed ? run : 0, result.trace, outcome);
        } else {
            ExpectNothingLost(result.trace);
        }
        if (!failed || run > rows.size()) {
            break;
        }
    }
    EXPECT_EQ(run, rows.size()) << "the host's answers of the set-up, and the table's";
    ReportSize("entry", run - 1);
}

} // namespace
