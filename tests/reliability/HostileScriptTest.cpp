// The real Wrenhost.exe under hostile page script, against the test engine: calls of
// ipcRenderer.send that no page should make (100,000 arguments, a 10 MB string, unpaired
// surrogates, embedded NULs), and a storm of "wmWheelScrollLines" messages with extreme values.
// The host must not crash, must deliver every argument at its own index as a string, exactly,
// must keep the lines of the last message, and must give back every engine reference it took.
#include "HostTestSupport.h"
#include "wren/Utf8.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using hosttest::EventsOf;
using testengine::JsonValue;

std::u16string Utf16(const std::string& utf8) {
    const std::wstring text = wren::Utf16(utf8);
    return std::u16string(text.begin(), text.end());
}

// The exact UTF-16 text of a traced string (its code units when UTF-8 could not carry it).
std::u16string TracedText(const JsonValue& text, const JsonValue& units) {
    if (units.type != JsonValue::Type::Array) {
        return Utf16(text.Text());
    }
    std::u16string out;
    for (const JsonValue& unit : units.items) {
        out.push_back(static_cast<char16_t>(unit.number));
    }
    return out;
}

std::string UnitsJson(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(static_cast<unsigned>(unit));
    }
    return R"({"type":"utf16","units":[)" + out + "]}";
}

// A lone high surrogate followed by the decimal digits of `i`.
std::u16string LoneHighThen(size_t i) {
    std::u16string text(1, u'\xD800');
    text.append(Utf16(std::to_string(i)));
    return text;
}

std::string Bracketed(const std::string& elements) {
    std::string out = "[";
    out.append(elements).append("]");
    return out;
}

std::string SendStep(const std::string& args) {
    return R"({"op":"call","frame":"main","extension":"ipcRendererNorrow","function":"send","args":)" +
           args + "}";
}

// Runs the steps after the extension and a main-frame context exist; the run must end normally,
// with every call handled silently and every reference given back.
hosttest::TRendererRun RunHostile(const std::vector<std::string>& calls) {
    std::vector<std::string> steps = {R"({"op":"webkit_initialized"})",
                                      R"({"op":"context_created","frame":"main"})"};
    steps.insert(steps.end(), calls.begin(), calls.end());
    // Ten-megabyte strings take minutes on a loaded machine: a bound of a few hang bounds.
    hosttest::TRendererRun run = hosttest::RunRenderer(steps, {}, 3 * wrentest::kHangBound);
    if (!run.ended) {
        return run;
    }
    EXPECT_EQ(run.exitCode, 0u) << "Wrenhost.exe was aborted";
    const std::vector<JsonValue> exits = EventsOf(run.trace, "exit");
    EXPECT_EQ(exits.size(), 1u) << "the engine ran to its end";
    for (const JsonValue& result : EventsOf(run.trace, "execute_result")) {
        EXPECT_TRUE(result["handled"].boolean);
        EXPECT_FALSE(result["retval"].boolean);
        EXPECT_EQ(result["exception"].Text(), "");
    }
    const std::vector<JsonValue> refs = EventsOf(run.trace, "refs");
    EXPECT_EQ(refs.size(), 1u);
    if (!refs.empty()) {
        EXPECT_EQ(refs[0]["outstanding"].number, 0) << "references or strings kept";
    }
    for (const JsonValue& error : EventsOf(run.trace, "error")) {
        ADD_FAILURE() << "engine rule broken: " << error["message"].text.substr(0, 200);
    }
    return run;
}

// The exact texts of one sent message: its name, then every argument.
struct TSent {
    std::u16string name;
    std::vector<std::u16string> args;
    bool allStrings = true;
};

std::vector<TSent> SentMessages(const std::vector<JsonValue>& trace) {
    std::vector<TSent> sent;
    for (const JsonValue& event : EventsOf(trace, "send_process_message")) {
        TSent message;
        message.name = TracedText(event["name"], event["name_units"]);
        for (const JsonValue& arg : event["args"].items) {
            message.allStrings = message.allStrings && arg["type"].Text() == "string";
            message.args.push_back(TracedText(arg["value"], arg["units"]));
        }
        sent.push_back(std::move(message));
    }
    return sent;
}

TEST(HostileSend, AHundredThousandArgumentsEachArriveAtTheirOwnIndex) {
    // 1 name, 49,999 texts, 25,000 numbers, 25,000 lone surrogates: 100,000 arguments.
    const hosttest::TRendererRun run = RunHostile(
        {SendStep(R"([{"type":"string","value":"bulk"},)"
                  R"({"type":"repeat","count":49999,"value":{"type":"string","value":"x"}},)"
                  R"({"type":"repeat","count":25000,"value":{"type":"int","value":7}},)"
                  R"({"type":"repeat","count":25000,"value":{"type":"utf16","units":[56320]}}])")});
    const std::vector<TSent> sent = SentMessages(run.trace);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, u"bulk");
    ASSERT_EQ(sent[0].args.size(), 100000u);
    EXPECT_TRUE(sent[0].allStrings);
    for (size_t i = 0; i < sent[0].args.size(); ++i) {
        const std::u16string expected = i == 0      ? u"bulk"
                                        : i < 50000 ? u"x"
                                        : i < 75000 ? u""
                                                    : u"\xDC00";
        if (sent[0].args[i] != expected) {
            ADD_FAILURE() << "argument " << i << " differs";
            break;
        }
    }
}

TEST(HostileSend, TenMegabyteStringsArriveWholeAsArgumentAndAsName) {
    const size_t pairs = 5 * 1024 * 1024; // "a\u2709" 5 Mi times: 10 Mi code units
    const std::string big =
        R"({"type":"string_repeat","value":"a✉","count":)" + std::to_string(pairs) + "}";
    const hosttest::TRendererRun run = RunHostile({
        SendStep(R"([{"type":"string","value":"big"},)" + big + "]"),
        SendStep("[" + big + R"(,{"type":"string","value":"after"}])"),
    });
    const std::vector<TSent> sent = SentMessages(run.trace);
    ASSERT_EQ(sent.size(), 2u);
    std::u16string expected;
    expected.reserve(2 * pairs);
    for (size_t i = 0; i < pairs; ++i) {
        expected += u"a\u2709";
    }
    EXPECT_EQ(sent[0].name, u"big");
    ASSERT_EQ(sent[0].args.size(), 2u);
    EXPECT_TRUE(sent[0].args[1] == expected) << "length " << sent[0].args[1].size();
    EXPECT_TRUE(sent[1].name == expected) << "length " << sent[1].name.size();
    ASSERT_EQ(sent[1].args.size(), 2u);
    EXPECT_TRUE(sent[1].args[0] == expected);
    EXPECT_EQ(sent[1].args[1], u"after");
}

TEST(HostileSend, UnpairedSurrogatesAndNulsTravelUnchanged) {
    const std::vector<std::u16string> texts = {
        u"\xD800",            // lone high surrogate
        u"\xDC00",            // lone low surrogate
        u"\xDC00\xD800",      // a pair in the wrong order
        u"A\xD83D",           // high surrogate at the end
        u"\xD83D\xDE00",      // a proper pair (U+1F600)
        u"A\0B",              // embedded NUL
        std::u16string(1, 0), // a NUL alone
        u"\xFFFF\xFFFE",      // noncharacters
    };
    std::string args;
    for (const std::u16string& text : texts) {
        if (!args.empty()) {
            args += ',';
        }
        args += UnitsJson(text);
    }
    // Every text as a name too: a name with lone surrogates is still a string.
    std::vector<std::string> calls = {SendStep(Bracketed(args))};
    for (const std::u16string& text : texts) {
        calls.push_back(SendStep(Bracketed(UnitsJson(text))));
    }
    const hosttest::TRendererRun run = RunHostile(calls);
    const std::vector<TSent> sent = SentMessages(run.trace);
    ASSERT_EQ(sent.size(), 1 + texts.size());
    EXPECT_EQ(sent[0].name, texts[0]);
    EXPECT_EQ(sent[0].args, texts);
    EXPECT_TRUE(sent[0].allStrings);
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        EXPECT_EQ(sent[1 + i].name, texts[i]);
        EXPECT_EQ(sent[1 + i].args, std::vector<std::u16string>{texts[i]});
    }
}

TEST(HostileSend, AStormOfCallsFromPageAndSubFramesLosesNothing) {
    // 5,000 calls alternating between the main frame and a sub-frame, with hostile names.
    std::vector<std::string> calls = {R"({"op":"context_created","frame":"sub1"})"};
    const size_t count = 5000;
    for (size_t i = 0; i < count; ++i) {
        const std::string frame = i % 2 == 0 ? "main" : "sub1";
        calls.push_back(R"({"op":"call","frame":")" + frame +
                        R"(","extension":"ipcRendererNorrow","function":"send","args":[)" +
                        UnitsJson(LoneHighThen(i)) +
                        R"(,{"type":"null"},{"type":"string","value":")" + std::to_string(i) +
                        R"("}]})");
    }
    const hosttest::TRendererRun run = RunHostile(calls);
    const std::vector<TSent> sent = SentMessages(run.trace);
    ASSERT_EQ(sent.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const std::u16string number = Utf16(std::to_string(i));
        const std::vector<std::u16string> expected = {LoneHighThen(i), u"", number};
        if (sent[i].name != expected[0] || sent[i].args != expected) {
            ADD_FAILURE() << "message " << i << " differs";
            break;
        }
    }
    for (const JsonValue& event : EventsOf(run.trace, "send_process_message")) {
        ASSERT_EQ(event["frame"].Text(), "main") << "every message leaves through the main frame";
    }
}

// One "wmWheelScrollLines" message of the storm and the lines it must leave behind.
struct TWheelMessage {
    std::string name;
    std::string args; // JSON array of typed values
    bool counts;      // the name is exactly "wmWheelScrollLines"
    int32_t lines;    // WheelLines afterwards, when it counts
};

TEST(HostileWheelMessages, AStormWithExtremeValuesKeepsTheLinesOfTheLastMessage) {
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 3, INT32_MIN + 1, 1000000};
    std::vector<TWheelMessage> storm;
    const size_t count = 4000;
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = extremes[i % std::size(extremes)];
        const std::string intArg = R"({"type":"int","value":)" + std::to_string(value) + "}";
        switch (i % 10) {
        case 7: // an argument that is no integer reads as 0
            storm.push_back(
                {"wmWheelScrollLines", R"([{"type":"double","value":1e300}])", true, 0});
            break;
        case 8: // no argument at all, or a text
            storm.push_back({"wmWheelScrollLines",
                             i % 20 == 8 ? "[]" : R"([{"type":"string","value":"12"}])", true, 0});
            break;
        case 9: // names that differ are not the host's
            storm.push_back({i % 20 == 9 ? "wmwheelscrolllines" : "wmWheelScrollLines ",
                             Bracketed(intArg), false, 0});
            break;
        default: // further arguments are not read
            storm.push_back({"wmWheelScrollLines", Bracketed(intArg + "," + intArg), true, value});
        }
    }
    storm.push_back(
        {"wmWheelScrollLines", R"([{"type":"int","value":-2147483648}])", true, INT32_MIN});

    std::vector<std::string> steps = {R"({"op":"webkit_initialized"})",
                                      R"({"op":"context_created","frame":"main"})"};
    for (const TWheelMessage& m : storm) {
        steps.push_back(R"({"op":"process_message","frame":"main","name":")" + m.name +
                        R"(","args":)" + m.args + "}");
    }
    steps.push_back(R"({"op":"context_created","frame":"late"})");
    const hosttest::TRendererRun run = hosttest::RunRenderer(steps, {}, 3 * wrentest::kHangBound);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);

    const std::vector<JsonValue> results = EventsOf(run.trace, "message_result");
    ASSERT_EQ(results.size(), storm.size());
    std::vector<std::string> expectedUpdates;
    int32_t last = 0;
    for (size_t i = 0; i < storm.size(); ++i) {
        if (results[i]["handled"].boolean != storm[i].counts) {
            ADD_FAILURE() << "message " << i << " (" << storm[i].name << ")";
            break;
        }
        if (storm[i].counts) {
            last = storm[i].lines;
            expectedUpdates.push_back("if (window.wmSetWheelScroll) window.wmSetWheelScroll(" +
                                      std::to_string(last) + ");");
        }
    }
    std::vector<std::string> updates;
    std::string lateScript;
    for (const JsonValue& e : EventsOf(run.trace, "execute_java_script")) {
        if (e["frame"].Text() == "late") {
            lateScript = e["code"].Text();
        } else if (e["code"].Text().starts_with("if (")) {
            updates.push_back(e["code"].Text());
        }
    }
    EXPECT_EQ(updates, expectedUpdates) << "one update line per message, with its own value";
    EXPECT_NE(lateScript.find("var cfgLines = " + std::to_string(last) + ";"), std::string::npos)
        << "a later context starts with the lines of the last message";
    const std::vector<JsonValue> refs = EventsOf(run.trace, "refs");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]["outstanding"].number, 0);
    EXPECT_TRUE(EventsOf(run.trace, "error").empty());
}

} // namespace
