// The application object and the entry inside a test program, against the test engine: process
// kinds, the runtime folder, the renderer events and their references, the V8 handler layer,
// the settings the entry reads.
#include "CefApplicationCore.h"
#include "CefCustomSchemes.h"
#include "CefSubProcConst.h"
#include "HostEntry.h"
#include "HostTestSupport.h"

#include "wren/SystemError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using hosttest::EventsOf;
using testengine::JsonValue;
using TKind = TCefApplicationCore::TProcessKind;

// The handle of the running test program itself. GetModuleHandleW adds no reference to the module,
// so callers have nothing to free.
HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// The rows fix the rules for `--type`: the last switch wins, so `--type=gpu-process
// --type=renderer` is Renderer while `--type=renderer --type=broker` is Other. A switch without a
// value, or with an empty one, leaves the process a Browser. Name and value are compared without
// regard to case, and `zygote` counts as a renderer.
TEST(ApplicationCore, ClassifiesTheProcessByTheLastTypeSwitch) {
    const struct {
        const wchar_t* commandLine;
        TKind kind;
    } cases[] = {
        {L"host.exe", TKind::Browser},
        {L"host.exe --type", TKind::Browser},
        {L"host.exe --type=", TKind::Browser},
        {L"host.exe --type=renderer", TKind::Renderer},
        {L"host.exe --type=zygote", TKind::Renderer},
        {L"host.exe --TYPE=Renderer", TKind::Renderer},
        {L"host.exe --type=gpu-process", TKind::Other},
        {L"host.exe --type=utility --type=crashpad-handler", TKind::Other},
        {L"host.exe --type=gpu-process --type=renderer", TKind::Renderer},
        {L"host.exe --type=renderer --type=broker", TKind::Other},
        {L"--type=renderer", TKind::Browser}, // the program item is never a switch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.commandLine);
        // The command line is passed in rather than taken from the system, so the switches given
        // to the test program have no influence on the rows.
        const TCefApplicationCore app(Instance(), c.commandLine, hosttest::BinFolder());
        EXPECT_EQ(app.ProcessKind(), c.kind);
    }
}

TEST(ApplicationCore, FrameworkDirPathIsAbsoluteCanonicalOrEmpty) {
    // The expected path ends in a backslash whether or not the value had one, because the
    // canonical form carries it. A folder that does not exist gives an empty path instead.
    const std::wstring engine = hosttest::EngineFolder() + L"\\";
    // Relative values count from the executable's folder, not from the current one.
    const hosttest::TScratchFolder elsewhere;
    // The first two characters of the scratch path, such as `C:`. Without a backslash after the
    // colon they name the drive's current folder, not its root.
    const std::wstring currentDrive = elsewhere.Path().substr(0, 2);
    const struct {
        std::wstring value;
        std::wstring expected;
    } cases[] = {
        {L"..\\testengine", engine},
        {L"..\\testengine\\", engine},
        {L"..\\bin\\..\\.\\testengine\\", engine},
        {hosttest::EngineFolder(), engine},
        {hosttest::EngineFolder() + L"\\", engine},
        {L"..\\no-such-folder\\", L""},
        {hosttest::BuildFolder() + L"\\no-such-folder", L""},
        {L"", L""},
        // A bare drive is no relative folder: the system takes it as that drive's current
        // folder (here the current folder), never as a folder under the executable's.
        {currentDrive, elsewhere.Path() + L"\\"},
    };
    // Moving the current folder away from the executable's folder makes the two bases differ, so a
    // relative value resolved against the wrong one cannot give the expected engine path. It also
    // sets what the bare drive row resolves to.
    SetCurrentDirectoryW(elsewhere.Path().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(hosttest::Utf8(c.value));
        TCefApplicationCore app(Instance(), L"host.exe --type=renderer", hosttest::BinFolder());
        app.SetFrameworkDirPath(c.value);
        EXPECT_EQ(app.FrameworkDirPath(), c.expected);
    }
    // The current folder belongs to the whole process, so later tests would inherit it. Windows
    // also keeps a process's current folder open, so the scratch folder has to be left before it
    // can be removed.
    SetCurrentDirectoryW(hosttest::BinFolder().c_str());
}

// The engine folder given here is a usable one, so the false result comes from the process kind
// and not from a failed load. The check for libcef.dll looks at the whole process and therefore
// also needs earlier renderer tests to have unloaded theirs.
TEST(ApplicationCore, BrowserProcessLoadsNothing) {
    TCefApplicationCore app(Instance(), L"host.exe --wm-cef-dir=x", hosttest::BinFolder());
    app.SetFrameworkDirPath(hosttest::EngineFolder());
    EXPECT_FALSE(app.StartSubProcess());
    EXPECT_EQ(GetModuleHandleW(L"libcef.dll"), nullptr);
    EXPECT_EQ(CefApi().execute_process, nullptr);
}

// Runs `call` while a second thread reads and closes the error box that this process shows, as
// a user would (a box of the calling thread blocks it until then). Gives the box's text, or
// nothing when no box came.
std::optional<std::wstring> RunClosingTheErrorBox(const std::function<void()>& call) {
    // Both threads touch this flag, hence the atomic. `box` needs no lock: only the closing thread
    // writes it, and the caller reads it after the join.
    std::atomic<bool> done{false};
    std::optional<hosttest::TBox> box;
    std::thread closer([&] {
        // The loop ends with the first box it closes or once the call has returned, whichever
        // comes first. It closes one box at most, so a call that showed a second one would stay
        // blocked in it.
        while (!done && !(box = hosttest::CloseErrorBoxOf(GetCurrentProcessId()))) {
            Sleep(20);
        }
    });
    call();
    // This has to come before the join. When no box appeared, the flag is the only thing that ends
    // the other thread's loop, and the join would wait forever without it.
    done = true;
    closer.join();
    return box ? std::optional<std::wstring>(box->text) : std::nullopt;
}

// A runtime that cannot be used ends in a box, and the child is not run: StartSubProcess gives
// false, binds nothing and keeps nothing loaded.
TEST(ApplicationCore, StartSubProcessGivesFalseAfterTheErrorBox) {
    // The folder exists but holds no libcef.dll, so its path is accepted and the failure comes
    // later, when the runtime is loaded.
    const hosttest::TScratchFolder empty;
    const struct {
        const char* name;
        std::wstring folder;
        std::wstring box;
    } cases[] = {
        {"runtime missing", empty.Path(),
         LoadErrorBoxText(ERROR_MOD_NOT_FOUND, wren::SystemErrorText(ERROR_MOD_NOT_FOUND))},
        {"wrong API hash", hosttest::EngineFolder(L"testengine-badhash"),
         UnsupportedVersionBoxText()},
        {"missing entry point", hosttest::EngineFolder(L"testengine-noentry"),
         UnsupportedVersionBoxText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCefApplicationCore app(Instance(), L"host.exe --type=renderer", hosttest::BinFolder());
        app.SetFrameworkDirPath(c.folder);
        // A rejected path would be empty and would make the start fail for another reason, so the
        // row goes no further unless the folder was accepted.
        ASSERT_FALSE(app.FrameworkDirPath().empty());
        // Starts as true so that the false checked below can only have come from StartSubProcess.
        bool started = true;
        const std::optional<std::wstring> box =
            RunClosingTheErrorBox([&] { started = app.StartSubProcess(); });
        EXPECT_FALSE(started);
        // An empty optional never equals a string, so this fails both for a wrong text and for a
        // box that did not come.
        EXPECT_EQ(box, c.box);
        EXPECT_FALSE(app.RendererRuntimeLoaded());
        EXPECT_EQ(CefApi().api_hash, nullptr) << "the runtime's exports stay bound";
        EXPECT_EQ(GetModuleHandleW(L"libcef.dll"), nullptr) << "the runtime stays loaded";
    }
}

TEST(ApplicationCore, ExtensionsAreNotRegisteredOutsideALoadedRenderer) {
    // The test stands for a process without an application object, so a pointer left behind by an
    // earlier test would make its result meaningless.
    ASSERT_EQ(GlobalCEFApp, nullptr);
    EXPECT_FALSE(CefRegisterExtension(L"name", L"code", nullptr));
}

// The code is padded with zeros to eight digits, so 0x7E becomes 0x0000007E. The system's text
// follows on its own line, and the lines are parted by CR LF.
TEST(ErrorBoxTexts, LoadErrorHasTheCodeInEightUpperCaseDigits) {
    EXPECT_EQ(LoadErrorBoxText(0x7E, L"Module not found"),
              L"Error loading libcef.dll\r\n\r\nError code : 0x0000007E\r\nModule not found");
    EXPECT_EQ(LoadErrorBoxText(0xC1, L"x"),
              L"Error loading libcef.dll\r\n\r\nError code : 0x000000C1\r\nx");
}

// Runs a renderer child inside this program against the test engine.
class RendererRun : public ::testing::Test {
  protected:
    // Writes the steps as a scenario, points the test engine at it through the environment, runs
    // the child and gives back what the engine traced. `bind` is called before StartSubProcess so
    // that the handlers are in place for the first event. `type` goes to both the command line and
    // the environment, which keeps the two in agreement.
    std::vector<JsonValue> Run(const std::vector<std::string>& steps,
                               const std::function<void(TCefApplicationCore&)>& bind,
                               const std::wstring& type = L"renderer") {
        // A test may call Run several times on the same scratch folder, and events of the run
        // before must not be read as this one's. On the first call there is no such file, so the
        // result is ignored.
        DeleteFileW(scratch_.File(L"trace.jsonl").c_str());
        hosttest::WriteScenario(scratch_.File(L"scenario.jsonl"), steps);
        // Declared outside the inner block so that the environment outlives the application
        // object.
        const hosttest::TEngineEnvironment environment(scratch_.File(L"scenario.jsonl"),
                                                       scratch_.File(L"trace.jsonl"), type);
        {
            TCefApplicationCore app(Instance(), L"host.exe --type=" + type, hosttest::BinFolder());
            // Set before the start because code running inside the child finds the application
            // through this global, not through a parameter.
            GlobalCEFApp = &app;
            bind(app);
            app.SetFrameworkDirPath(L"..\\testengine");
            EXPECT_TRUE(app.StartSubProcess());
            // The global points at a local object and has to be cleared before the block ends, or
            // it would dangle.
            GlobalCEFApp = nullptr;
        }
        // Read after the inner block, when the application object has been destroyed, so the trace
        // is that of a finished child.
        return hosttest::ReadTrace(scratch_.File(L"trace.jsonl"));
    }

    // The common last check of the renderer tests: no error event, exactly one reference count
    // report with nothing outstanding, and `exit` as the final event. A handler that forgets to
    // release an object, or releases a borrowed one, upsets the count. The message indexes the
    // first error event, which is sound because the streamed part is evaluated only when the check
    // fails, and then there is one.
    static void ExpectCleanEnd(const std::vector<JsonValue>& trace) {
        EXPECT_TRUE(EventsOf(trace, "error").empty())
            << EventsOf(trace, "error")[0]["message"].Text();
        const auto refs = EventsOf(trace, "refs");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(refs[0]["outstanding"].number, 0) << refs[0]["details"].items.size();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back()["event"].Text(), "exit");
    }

    // The test framework builds a new fixture for each test, so tests do not share this folder,
    // but several Run calls within one test do.
    hosttest::TScratchFolder scratch_;
};

// One WebKit event, two contexts and two messages. Tests below count on this mix: five handler
// calls, two message results and, with the two start-up callbacks, seven callbacks. Adding a step
// means changing those numbers.
const std::vector<std::string> kEventSteps = {
    R"({"op":"webkit_initialized"})",
    R"({"op":"context_created","frame":"main"})",
    R"({"op":"context_created","frame":"sub1"})",
    R"({"op":"process_message","frame":"main","name":"wmWheelScrollLines","args":[{"type":"int","value":4}]})",
    R"({"op":"process_message","frame":"sub1","name":"other","args":[]})",
};

TEST_F(RendererRun, HandlersGetTheEventsWithBorrowedObjects) {
    int webKit = 0;
    std::vector<std::wstring> contextFrames;
    std::vector<std::wstring> messages;
    const auto trace = Run(kEventSteps, [&](TCefApplicationCore& app) {
        app.OnWebKitInitialized = [&] { ++webKit; };
        app.OnContextCreated = [&](cef_browser_t* browser, cef_frame_t* frame,
                                   cef_v8_context_t* context) {
            EXPECT_NE(browser, nullptr);
            EXPECT_NE(context, nullptr);
            EXPECT_TRUE(frame->is_valid(frame));
            // The identifier comes back as a string that the caller must free, and
            // TCefUserFreeString does that. The frame itself is borrowed for the length of the
            // event, so nothing releases it here.
            contextFrames.push_back(TCefUserFreeString(frame->get_identifier(frame)).Text());
        };
        app.OnProcessMessageReceived = [&](cef_browser_t*, cef_frame_t* frame,
                                           cef_process_id_t source, cef_process_message_t* message,
                                           bool& handled) {
            EXPECT_EQ(source, PID_BROWSER);
            // Holds for the second message too, although the first one set the flag to true: each
            // message starts with false.
            EXPECT_FALSE(handled);
            // get_argument_list hands out a reference of its own, so Adopt takes it over without
            // adding another. The borrowed message gets no such owner.
            const auto list = TCefRef<cef_list_value_t>::Adopt(message->get_argument_list(message));
            // The message `other` has no arguments, and reading the missing index 0 gives 0, which
            // is why its line is `sub1:other:0`.
            messages.push_back(TCefUserFreeString(frame->get_identifier(frame)).Text() + L":" +
                               TCefUserFreeString(message->get_name(message)).Text() + L":" +
                               std::to_wstring(list->get_int(list.get(), 0)));
            // The size is 1 after the first message and 2 after the second, so the engine must see
            // true and then false. This shows that each answer belongs to its own message.
            handled = messages.size() == 1;
        };
    });
    EXPECT_EQ(webKit, 1);
    EXPECT_EQ(contextFrames, (std::vector<std::wstring>{L"main", L"sub1"}));
    EXPECT_EQ(messages, (std::vector<std::wstring>{L"main:wmWheelScrollLines:4", L"sub1:other:0"}));
    const auto results = EventsOf(trace, "message_result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]["handled"].boolean);
    EXPECT_FALSE(results[1]["handled"].boolean);
    ExpectCleanEnd(trace);
}

TEST_F(RendererRun, ExceptionsEscapingHandlersAreDroppedAndTheChildGoesOn) {
    int calls = 0;
    const auto trace = Run(kEventSteps, [&](TCefApplicationCore& app) {
        app.OnWebKitInitialized = [&] {
            ++calls;
            throw std::runtime_error("web kit");
        };
        app.OnContextCreated = [&](cef_browser_t*, cef_frame_t*, cef_v8_context_t*) {
            ++calls;
            // An int is no std::exception, so a guard that caught only that class would let this
            // one through to the engine.
            throw 42;
        };
        app.OnProcessMessageReceived = [&](cef_browser_t*, cef_frame_t*, cef_process_id_t,
                                           cef_process_message_t*, bool& handled) {
            ++calls;
            handled = true; // set before the throw: it still reaches the engine
            throw std::logic_error("message");
        };
    });
    // One WebKit event, two contexts and two messages: every event still arrives although each
    // handler before it threw.
    EXPECT_EQ(calls, 5);
    const auto results = EventsOf(trace, "message_result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1]["handled"].boolean);
    EXPECT_EQ(EventsOf(trace, "exit")[0]["code"].number, 0);
    ExpectCleanEnd(trace);
}

// With no handler bound, each message must be reported as not handled, and the scheme request must
// register nothing.
TEST_F(RendererRun, EventsWithoutHandlersArePassedOver) {
    const auto trace = Run(kEventSteps, [](TCefApplicationCore&) {});
    for (const JsonValue& result : EventsOf(trace, "message_result")) {
        EXPECT_FALSE(result["handled"].boolean);
    }
    // The command-line hook, the scheme request and five events.
    EXPECT_EQ(EventsOf(trace, "callback").size(), 7u);
    EXPECT_TRUE(EventsOf(trace, "register_custom_scheme").empty());
    ExpectCleanEnd(trace);
}

// The scheme request reaches its handler once, in every kind of child, with the engine's
// registrar, which the handler uses through our declarations; what the engine refuses comes back
// as false, and an exception after the registrations is dropped.
TEST_F(RendererRun, TheSchemeRequestReachesItsHandlerInEveryKindOfChild) {
    for (const wchar_t* type : {L"renderer", L"gpu-process", L"utility"}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        std::vector<bool> results;
        const auto trace = Run(
            {},
            [&](TCefApplicationCore& app) {
                app.OnRegisterCustomSchemes = [&](cef_scheme_registrar_t* registrar) {
                    // The three calls give true, false, false: a new name is accepted, a built-in
                    // scheme is refused, and so is a name registered a moment before. Since the
                    // results are compared as a whole, a second call of the handler would show as
                    // extra entries.
                    results.push_back(CefAddCustomScheme(registrar, L"wrenmail",
                                                         CEF_SCHEME_OPTION_STANDARD |
                                                             CEF_SCHEME_OPTION_FETCH_ENABLED));
                    results.push_back(CefAddCustomScheme(registrar, L"http", 0));
                    results.push_back(CefAddCustomScheme(registrar, L"wrenmail", 0));
                    throw std::runtime_error("schemes");
                };
            },
            type);
        EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
        const auto registrations = EventsOf(trace, "register_custom_scheme");
        // The trace holds every attempt, also the two that were refused.
        ASSERT_EQ(registrations.size(), 3u);
        EXPECT_EQ(registrations[0]["name"].Text(), "wrenmail");
        // CEF_SCHEME_OPTION_STANDARD is 1 and CEF_SCHEME_OPTION_FETCH_ENABLED is 64, so both flags
        // must arrive combined as 65.
        EXPECT_EQ(registrations[0]["options"].number, 1 + 64);
        EXPECT_EQ(EventsOf(trace, "exit")[0]["code"].number, 0);
        ExpectCleanEnd(trace);
    }
}

// A registrar that answers every registration as told.
struct TToldRegistrar {
    // Must stay the first member: AnswerAsTold gets a pointer to this struct and casts it back to
    // the whole object.
    cef_scheme_registrar_t c{};
    int answer = 0;
};

int WREN_CEF_CALLBACK AnswerAsTold(cef_scheme_registrar_t* self, const cef_string_t*, int) {
    return reinterpret_cast<TToldRegistrar*>(self)->answer;
}

// Only what the engine registered counts as a standard scheme for the origin rule: a refused
// registration, or a registrar that cannot register, gives a scheme without origins.
TEST(CustomSchemeRegistration, OnlyWhatTheEngineRegisteredCountsAsStandard) {
    // `wrenmail-res` is only local, so it is missing from the expected standard names even in the
    // row where the registrar accepts everything.
    CustomSchemes = ParseCustomSchemes(L"wrenmail:standard;wrenmail-res:local");
    TToldRegistrar accepting{{}, 1};
    accepting.c.add_custom_scheme = &AnswerAsTold;
    // Copies the C struct after its function pointer was set, so this registrar can be called but
    // answers 0. The next one keeps the null pointer.
    TToldRegistrar refusing{accepting.c, 0};
    TToldRegistrar withoutItsMember{{}, 1};
    const struct {
        const char* title;
        cef_scheme_registrar_t* registrar;
        std::vector<std::wstring> standard;
    } rows[] = {
        {"registered", &accepting.c, {L"wrenmail"}},
        {"refused", &refusing.c, {}},
        {"a registrar without add_custom_scheme", &withoutItsMember.c, {}},
        {"no registrar", nullptr, {}},
    };
    for (const auto& row : rows) {
        // Cleared for each row so that the name registered in the first row cannot show up in the
        // rows that expect none.
        RegisteredStandardSchemes.clear();
        RegisterCustomSchemes(row.registrar);
        EXPECT_EQ(RegisteredStandardSchemes, row.standard) << row.title;
    }
    // Both lists are globals that outlive the test, so they are emptied for the tests that follow.
    CustomSchemes.clear();
    RegisteredStandardSchemes.clear();
}

// A V8 handler on the host's layer: returns its first argument, throws in JavaScript for
// "fail", throws in C++ for "throw".
class TEchoHandler : public TCefv8HandlerOwn {
  public:
    // Keeps a reference to the caller's list, which must therefore outlive the handler. The test
    // declares it before the run for that reason.
    explicit TEchoHandler(std::vector<std::wstring>& seen) : seen_(seen) {}
    // Each call is recorded as the name and the arguments joined by bars. An argument that is no
    // string reads as empty text, so `send` with "a", 3 and "" gives `send|a||`.
    bool Execute(const std::wstring& name, cef_v8_value_t* object,
                 std::span<cef_v8_value_t* const> arguments, TCefRef<cef_v8_value_t>& retval,
                 std::wstring& exception) override {
        EXPECT_NE(object, nullptr);
        std::wstring line = name;
        for (cef_v8_value_t* argument : arguments) {
            line += L"|" + TCefUserFreeString(argument->get_string_value(argument)).Text();
        }
        // Recorded before either failure path, so the test can tell that a failing call did
        // arrive.
        seen_.push_back(line);
        if (name == L"throw") {
            throw std::runtime_error("native");
        }
        if (name == L"fail") {
            exception = L"boom";
        } else if (!arguments.empty()) {
            // The arguments are borrowed, so Share adds a reference for the return value. Adopt
            // would give away one that this handler does not own.
            retval = TCefRef<cef_v8_value_t>::Share(arguments[0]);
        }
        // `fail` also ends here: the call counts as handled, and the exception text is what tells
        // JavaScript that it failed. Only the C++ exception leaves a call unhandled.
        return true;
    }

  private:
    std::vector<std::wstring>& seen_;
};

TEST_F(RendererRun, V8HandlersGetArgumentsAndReturnValuesAndExceptions) {
    std::vector<std::wstring> seen;
    bool registered = false;
    const auto trace = Run(
        {
            R"({"op":"webkit_initialized"})",
            R"({"op":"context_created","frame":"main"})",
            R"({"op":"call","frame":"main","extension":"testExt","function":"send","args":[{"type":"string","value":"a"},{"type":"int","value":3},{"type":"string","value":""}]})",
            R"({"op":"call","frame":"main","extension":"testExt","function":"fail","args":[]})",
            R"({"op":"call","frame":"main","extension":"testExt","function":"throw","args":[{"type":"string","value":"b"}]})",
        },
        [&](TCefApplicationCore& app) {
            app.OnWebKitInitialized = [&] {
                // Adopt takes over the reference the new handler starts with, and the move below
                // passes it on, so this lambda keeps none.
                auto handler = TCefRef<cef_v8_handler_t>::Adopt((new TEchoHandler(seen))->Struct());
                // The code declares only `send`, yet the scenario also calls `fail` and `throw`.
                // The test engine passes those names to the handler all the same.
                registered = CefRegisterExtension(L"testExt", L"native function send();",
                                                  std::move(handler));
            };
        });
    EXPECT_TRUE(registered);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"send|a||", L"fail", L"throw|b"}));
    const auto registrations = EventsOf(trace, "register_extension");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["name"].Text(), "testExt");
    EXPECT_EQ(registrations[0]["code"].Text(), "native function send();");
    const auto results = EventsOf(trace, "execute_result");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]["handled"].boolean);
    EXPECT_TRUE(results[0]["retval"].boolean);
    EXPECT_EQ(results[1]["exception"].Text(), "boom");
    EXPECT_FALSE(results[1]["retval"].boolean);
    EXPECT_FALSE(results[2]["handled"].boolean);
    ExpectCleanEnd(trace);
}

// The engine calls that the renderer's handlers make, through our declarations and owners:
// scripts, messages with their argument lists, the current context, the main frame.
TEST_F(RendererRun, EngineCallsReachTheRightEngineFunctions) {
    const auto trace = Run(
        {
            R"({"op":"context_created","frame":"sub1"})",
            R"({"op":"invalidate_frame","frame":"sub1"})",
            R"({"op":"process_message","frame":"sub1","name":"ro","args":[{"type":"string","value":"s"}]})",
        },
        [](TCefApplicationCore& app) {
            app.OnContextCreated = [](cef_browser_t*, cef_frame_t* frame,
                                      cef_v8_context_t* context) {
                // A named local, because the borrowed string points at its characters and they
                // must stay alive during the call.
                const std::wstring code = L"window.x = 1;";
                const cef_string_t cefCode = CefStringBorrow(code);
                const cef_string_t noUrl = CefStringBorrow(L"");
                frame->execute_java_script(frame, &cefCode, &noUrl, 0);

                // The browser and its main frame are returned as new references, so both get
                // owners here, unlike the borrowed parameters of the event.
                const auto browser = TCefRef<cef_browser_t>::Adopt(context->get_browser(context));
                const auto main =
                    TCefRef<cef_frame_t>::Adopt(browser->get_main_frame(browser.get()));
                auto message = CefProcessMessageCreate(L"wmTest");
                // A failed ASSERT inside a lambda leaves only the lambda. The child runs on, and
                // the checks on the trace then report what is missing.
                ASSERT_TRUE(message);
                const auto list =
                    TCefRef<cef_list_value_t>::Adopt(message->get_argument_list(message.get()));
                const std::wstring first = L"wmTest";
                const cef_string_t cefFirst = CefStringBorrow(first);
                EXPECT_TRUE(list->set_string(list.get(), 0, &cefFirst));
                // Index 0 is filled, so writing index 2 makes the size 3 and leaves index 1 as a
                // null value, which the sent message shows below.
                EXPECT_TRUE(list->set_int(list.get(), 2, 7)); // grows the list
                EXPECT_EQ(list->get_size(list.get()), 3u);
                EXPECT_EQ(list->get_int(list.get(), 5), 0); // missing index
                EXPECT_TRUE(main->is_valid(main.get()));
                // The new context is the current one while the event runs; is_same consumes the
                // reference it is given.
                const auto current = CefV8ContextGetCurrentContext();
                ASSERT_TRUE(current);
                EXPECT_TRUE(current->is_same(current.get(),
                                             TCefRef<cef_v8_context_t>::Share(context).release()));
                // Sending takes over the message's reference, so the owner lets go of it first.
                // Keeping it as well would release the message twice.
                main->send_process_message(main.get(), PID_BROWSER, message.release());
            };
            app.OnProcessMessageReceived = [](cef_browser_t*, cef_frame_t* frame, cef_process_id_t,
                                              cef_process_message_t* message, bool&) {
                // The scenario invalidated this frame before the message, so the handler gets a
                // frame object that is still usable for calls but no longer valid.
                EXPECT_FALSE(frame->is_valid(frame));
                const auto list =
                    TCefRef<cef_list_value_t>::Adopt(message->get_argument_list(message));
                const cef_string_t other = CefStringBorrow(L"t");
                EXPECT_FALSE(list->set_string(list.get(), 0, &other)); // received: read-only
                EXPECT_EQ(TCefUserFreeString(list->get_string(list.get(), 0)).Text(), L"s");
                // A missing string comes back as null and not as an empty string, while a missing
                // int reads as 0.
                EXPECT_EQ(list->get_string(list.get(), 1), nullptr);
            };
        });
    const auto scripts = EventsOf(trace, "execute_java_script");
    ASSERT_EQ(scripts.size(), 1u);
    // The script ran in the frame whose context was created, while the message further down went
    // through the main frame. Different names here show that the two were not mixed up.
    EXPECT_EQ(scripts[0]["frame"].Text(), "sub1");
    EXPECT_EQ(scripts[0]["code"].Text(), "window.x = 1;");
    EXPECT_EQ(scripts[0]["url"].Text(), "");
    EXPECT_EQ(scripts[0]["line"].number, 0);
    const auto sent = EventsOf(trace, "send_process_message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["frame"].Text(), "main");
    // PID_BROWSER has the value 0.
    EXPECT_EQ(sent[0]["target"].number, 0);
    EXPECT_EQ(sent[0]["name"].Text(), "wmTest");
    const auto& args = sent[0]["args"].items;
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0]["type"].Text(), "string");
    EXPECT_EQ(args[0]["value"].Text(), "wmTest");
    EXPECT_EQ(args[1]["type"].Text(), "null");
    EXPECT_EQ(args[2]["type"].Text(), "int");
    EXPECT_EQ(args[2]["value"].number, 7);
    ExpectCleanEnd(trace);
}

// The client's schemes and the origin list: the first switch of each name; an origin list that is
// present restricts, even empty; its entries count by the schemes the first switch registers.
TEST(Entry, SchemesAndTheOriginListComeFromTheirSwitches) {
    const struct {
        const wchar_t* commandLine;
        std::vector<std::wstring> standard;
        bool restricted;
        std::vector<std::optional<std::wstring>> listed;
    } cases[] = {
        {L"host.exe", {}, false, {}},
        {L"host.exe --wm-ipc-origins=", {}, true, {}},
        {L"host.exe --wm-custom-schemes=wrenmail:standard --wm-custom-schemes=x:standard "
         L"--WM-IPC-ORIGINS=wrenmail://ui;x://ui --wm-ipc-origins=https://a.test",
         {L"wrenmail"},
         true,
         {L"wrenmail://ui", std::nullopt}},
        {L"host.exe --wm-ipc-origins=wrenmail://ui", {}, true, {std::nullopt}},
        {L"host.exe --Wm-Custom-Schemes=WrenMail:Standard,Local;wrenmail-res:local",
         {L"wrenmail"},
         false,
         {}},
    };
    // No row has a `--type` switch, so each runs as the browser process and needs no runtime. The
    // globals keep their values between rows, so every run has to replace them: the fourth row
    // expects no schemes right after the third registered `wrenmail`.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.commandLine);
        EXPECT_EQ(RunWrenhost(Instance(), c.commandLine), 0);
        EXPECT_EQ(StandardSchemeNames(CustomSchemes), c.standard);
        EXPECT_EQ(IpcOrigins.restricted, c.restricted);
        std::vector<std::optional<std::wstring>> listed;
        for (const TListedEntry& entry : IpcOrigins.entries) {
            listed.push_back(entry.origin);
        }
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(Entry, SettingsComeFromTheFirstSwitchOfEachName) {
    const struct {
        const wchar_t* commandLine;
        int32_t lines;
        int32_t mode;
    } cases[] = {
        {L"host.exe", 0, 0},
        {L"host.exe --wm-wheel-lines=4 --wm-wheel-listener=1", 4, 1},
        {L"host.exe --WM-WHEEL-LINES=-3 --Wm-Wheel-Listener=2", -3, 2},
        {L"host.exe --wm-wheel-lines=$10 --wm-wheel-listener=0x7", 16, 7},
        {L"host.exe --wm-wheel-lines=5 --wm-wheel-lines=9", 5, 0},
        {L"host.exe --wm-wheel-lines 5 --wm-wheel-listener", 0, 0},
        {L"host.exe --wm-wheel-lines=3lines --wm-wheel-listener=", 0, 0},
        {L"host.exe --wm-wheel-lines=12345678901", 0, 0},
        {L"host.exe \"--wm-wheel-lines=6\" --wm-wheel-listener=\"1\"", 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.commandLine);
        // No row expects 99, so a 0 found afterwards was written by the entry and is not a
        // leftover.
        WheelLines = 99;
        WheelListenerMode = 99;
        EXPECT_EQ(RunWrenhost(Instance(), c.commandLine), 0);
        EXPECT_EQ(WheelLines, c.lines);
        EXPECT_EQ(WheelListenerMode, c.mode);
        // The entry must leave no application pointer behind, since other tests in this program
        // start from a null one.
        EXPECT_EQ(GlobalCEFApp, nullptr);
    }
}

} // namespace
