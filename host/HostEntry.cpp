/*
 * Sets up one run of the child process from its command line. RunWrenhost stores the arguments
 * that the switch readers search, creates the application object and publishes it as GlobalCEFApp,
 * binds the event handlers, and fills the shared settings those handlers read. StartSubProcess
 * comes last, because the handlers and settings must be in place before the engine raises its
 * first event.
 */
#include "HostEntry.h"

#include "CefApplicationCore.h"
#include "CefCustomSchemes.h"
#include "CefSubProcConst.h"
#include "CefWheelScroll.h"
#include "IpcHandler.h"
#include "Switches.h"

#include "wren/CommandLine.h"

#include <memory>
#include <vector>

namespace {

// The arguments of the command line the entry runs with (the program item excluded).
std::vector<std::wstring> g_arguments;

// Clears GlobalCEFApp when the application object goes, also when an exception passes.
class TGlobalAppScope {
  public:
    explicit TGlobalAppScope(TCefApplicationCore* app) { GlobalCEFApp = app; }
    TGlobalAppScope(const TGlobalAppScope&) = delete;
    TGlobalAppScope& operator=(const TGlobalAppScope&) = delete;
    ~TGlobalAppScope() { GlobalCEFApp = nullptr; }
};

void BindHandlers(TCefApplicationCore& app) {
    app.OnRegisterCustomSchemes = &RegisterCustomSchemes;
    app.OnWebKitInitialized = [] { RegisterIpcExtension(); };
    app.OnContextCreated = [](cef_browser_t* browser, cef_frame_t* frame,
                              cef_v8_context_t* context) {
        InjectWheelScrollScript(browser, frame, context);
    };
    app.OnProcessMessageReceived = [](cef_browser_t* browser, cef_frame_t* frame,
                                      cef_process_id_t sourceProcess,
                                      cef_process_message_t* message, bool& handled) {
        HandleWheelLinesMessage(browser, frame, sourceProcess, message, handled);
    };
}

} // namespace

// Searches g_arguments, which is empty until RunWrenhost fills it; an earlier call finds no
// switch.
std::wstring GetSwitchValue(std::wstring_view name) {
    return FindSwitchValue(g_arguments, name);
}

std::optional<std::wstring> GetSwitch(std::wstring_view name) {
    return FindSwitch(g_arguments, name);
}

// GlobalCEFApp must be set when the switch names a folder, so RunWrenhost calls this while its
// TGlobalAppScope lives.
void ConfigureEngineDirectories() {
    const std::wstring folder = EngineFolderValue(GetSwitchValue(L"wm-cef-dir"));
    if (folder.empty()) {
        return;
    }
    GlobalCEFApp->SetFrameworkDirPath(folder);
}

std::wstring ExecutableFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // GetModuleFileNameW returns the full buffer size when it cuts the path, so only a smaller
        // length proves the path complete. Otherwise the buffer doubles, from 260 to 520 and so
        // on.
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const std::size_t slash = path.find_last_of(L'\\');
            // "C:\app\host.exe" gives "C:\app".
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Nothing may leave a noexcept function, so the catch below takes every C++ exception; without it
// one would terminate the process.
int RunWrenhost(HINSTANCE instance, std::wstring_view commandLine) noexcept {
    try {
        g_arguments = wren::CommandLineArguments(commandLine);
        // The handlers are the units' free functions; the application object classifies the
        // process as it is created.
        const auto app =
            std::make_unique<TCefApplicationCore>(instance, commandLine, ExecutableFolder());
        // Declared after the application object and so destroyed before it: the global is cleared
        // while the object still exists.
        const TGlobalAppScope globalScope(app.get());
        BindHandlers(*app);
        WheelLines = SwitchIntegerValue(GetSwitchValue(L"wm-wheel-lines"));
        WheelListenerMode = SwitchIntegerValue(GetSwitchValue(L"wm-wheel-listener"));
        // Parsed before the origin list, which needs the names of the standard schemes to read its
        // own entries.
        CustomSchemes = ParseCustomSchemes(GetSwitchValue(L"wm-custom-schemes"));
        // Separate from CustomSchemes: the IPC handler checks a caller's URL against this list,
        // which starts each run empty.
        RegisteredStandardSchemes.clear();
        IpcOrigins =
            ParseIpcOriginList(GetSwitch(L"wm-ipc-origins"), StandardSchemeNames(CustomSchemes));
        ConfigureEngineDirectories();
        app->StartSubProcess(); // the engine's own result is not passed on
    } catch (...) {
        // The exit code is 0 on every path.
    }
    return 0;
}
