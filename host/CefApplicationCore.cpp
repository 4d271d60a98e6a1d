/*
 * Connects a child process to the engine runtime: it decides from the command line what kind of
 * process this is, loads and binds the runtime, and lets the engine run the process. While
 * execute_process runs, the engine calls static functions in two reference-counted objects; these
 * find the application object through a back pointer and forward the event to the handler bound to
 * it. The framework folder has to be set and the handlers bound before StartSubProcess, since that
 * call returns only when the child is finished. The destructor cuts the back pointers first,
 * because the engine may hold the two objects longer.
 */
#include "CefApplicationCore.h"

#include "Switches.h"

#include "wren/CommandLine.h"

#include <vector>

// CefRegisterExtension reads this pointer and returns false while it is null.
TCefApplicationCore* GlobalCEFApp = nullptr;

namespace {

// Every handler call runs through here: nothing a handler throws may unwind into the engine.
template <typename TFn> void CallHandler(TFn&& call) {
    try {
        call();
    } catch (...) {
        // Dropped: the engine goes on with the next event.
    }
}

// The comparison ignores ASCII case, so "renderer" and "Zygote" both give Renderer. A non-empty
// type without a match, such as "gpu-process", gives Other: still a child process, but one that
// gets no render process handler.
TCefApplicationCore::TProcessKind KindOf(const std::wstring& type) {
    if (type.empty()) {
        return TCefApplicationCore::TProcessKind::Browser;
    }
    const std::wstring upper = wren::AsciiUpper(type);
    if (upper == L"RENDERER" || upper == L"ZYGOTE") {
        return TCefApplicationCore::TProcessKind::Renderer;
    }
    return TCefApplicationCore::TProcessKind::Other;
}

void ShowErrorBox(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

} // namespace

// ---- the engine-facing objects --------------------------------------------------------------

// cef_app_t of the host. It outlives the application object when the engine still holds a
// reference; it is detached then and answers as if nothing were bound.
class TCefApplicationCore::TApp : public TCefClientObject<cef_app_t> {
  public:
    // Only these three slots are filled here. The engine passes back the bare struct, from which
    // Self recovers the object and its core_.
    explicit TApp(TCefApplicationCore* core) : core_(core) {
        Struct()->on_before_command_line_processing = &OnBeforeCommandLineProcessing;
        Struct()->on_register_custom_schemes = &OnRegisterCustomSchemes;
        Struct()->get_render_process_handler = &GetRenderProcessHandler;
    }
    void Detach() { core_ = nullptr; }

  private:
    static TApp* Self(cef_app_t* self) { return FromStruct<TApp>(self); }

    static void WREN_CEF_CALLBACK OnBeforeCommandLineProcessing(cef_app_t*, const cef_string_t*,
                                                                cef_command_line_t* commandLine) {
        // The child's command line stays as the engine made it.
        TCefRef<cef_command_line_t>::Adopt(commandLine).reset();
    }

    // The registrar is the engine's (scoped, not counted): borrowed for this call only.
    static void WREN_CEF_CALLBACK OnRegisterCustomSchemes(cef_app_t* self,
                                                          cef_scheme_registrar_t* registrar) {
        if (TCefApplicationCore* core = Self(self)->core_;
            core != nullptr && registrar != nullptr) {
            core->RegisterCustomSchemes(registrar);
        }
    }

    static cef_render_process_handler_t* WREN_CEF_CALLBACK
    GetRenderProcessHandler(cef_app_t* self) {
        TCefApplicationCore* core = Self(self)->core_;
        // Checked on each call, so a detached object or a child of another kind offers no handler
        // and the renderer events do not reach it.
        if (core == nullptr || core->kind_ != TProcessKind::Renderer) {
            return nullptr;
        }
        // The engine releases what it gets, on every call.
        return TCefRef<cef_render_process_handler_t>(core->handlerRef_).release();
    }

    TCefApplicationCore* core_;
};

class TCefApplicationCore::TRenderProcessHandler
    : public TCefClientObject<cef_render_process_handler_t> {
  public:
    explicit TRenderProcessHandler(TCefApplicationCore* core) : core_(core) {
        Struct()->on_web_kit_initialized = &OnWebKitInitialized;
        Struct()->on_context_created = &OnContextCreated;
        Struct()->on_process_message_received = &OnProcessMessageReceived;
    }
    void Detach() { core_ = nullptr; }

  private:
    static TCefApplicationCore* Core(cef_render_process_handler_t* self) {
        return FromStruct<TRenderProcessHandler>(self)->core_;
    }

    static void WREN_CEF_CALLBACK OnWebKitInitialized(cef_render_process_handler_t* self) {
        if (TCefApplicationCore* core = Core(self)) {
            core->WebKitInitialized();
        }
    }

    static void WREN_CEF_CALLBACK OnContextCreated(cef_render_process_handler_t* self,
                                                   cef_browser_t* browser, cef_frame_t* frame,
                                                   cef_v8_context_t* context) {
        // The three references are adopted before core is tested, so they are given back even
        // after Detach. They live until the function ends, which keeps the raw pointers valid for
        // the handler.
        const auto browserRef = TCefRef<cef_browser_t>::Adopt(browser);
        const auto frameRef = TCefRef<cef_frame_t>::Adopt(frame);
        const auto contextRef = TCefRef<cef_v8_context_t>::Adopt(context);
        if (TCefApplicationCore* core = Core(self)) {
            core->ContextCreated(browser, frame, context);
        }
    }

    static int WREN_CEF_CALLBACK OnProcessMessageReceived(cef_render_process_handler_t* self,
                                                          cef_browser_t* browser,
                                                          cef_frame_t* frame,
                                                          cef_process_id_t sourceProcess,
                                                          cef_process_message_t* message) {
        // As in OnContextCreated, adoption comes first: a message that arrives after Detach is
        // still released, and the answer is then 0, not handled.
        const auto browserRef = TCefRef<cef_browser_t>::Adopt(browser);
        const auto frameRef = TCefRef<cef_frame_t>::Adopt(frame);
        const auto messageRef = TCefRef<cef_process_message_t>::Adopt(message);
        TCefApplicationCore* core = Core(self);
        return core != nullptr &&
               core->ProcessMessageReceived(browser, frame, sourceProcess, message);
    }

    TCefApplicationCore* core_;
};

// ---- the application object -----------------------------------------------------------------

TCefApplicationCore::TCefApplicationCore(HINSTANCE instance, std::wstring_view commandLine,
                                         std::wstring exeFolder)
    : instance_(instance), exeFolder_(std::move(exeFolder)) {
    const std::vector<std::wstring> arguments = wren::CommandLineArguments(commandLine);
    processType_ = FindLastSwitchValue(arguments, L"type");
    kind_ = KindOf(processType_);

    // The raw pointer is kept beside the counted reference because Detach belongs to the derived
    // class and cannot be reached through the cef_app_t struct. It stays valid as long as appRef_
    // holds its reference.
    app_ = new TApp(this);
    appRef_ = TCefRef<cef_app_t>::Adopt(app_->Struct());
    handler_ = new TRenderProcessHandler(this);
    handlerRef_ = TCefRef<cef_render_process_handler_t>::Adopt(handler_->Struct());
}

TCefApplicationCore::~TCefApplicationCore() {
    // Detach comes before the members are destroyed: a callback that arrives later finds a null
    // core_ instead of a dead object. appRef_ and handlerRef_ are declared after library_, so they
    // are destroyed before it.
    app_->Detach();
    handler_->Detach();
    UnbindCefApi();
    if (executed_) {
        // The engine's threads may still run code of the library until the process ends, so it
        // stays loaded; the process exit unloads it.
        library_.release();
    }
}

void TCefApplicationCore::SetFrameworkDirPath(std::wstring_view path) {
    frameworkDirPath_ = CanonicalEngineFolder(path, exeFolder_);
}

bool TCefApplicationCore::StartSubProcess() {
    if (kind_ == TProcessKind::Browser) {
        return false;
    }
    TEngineLibrary engine = OpenEngineLibrary(frameworkDirPath_);
    // On failure library_ stays empty and nothing is bound, so RendererRuntimeLoaded keeps
    // answering false.
    if (!engine.Usable()) {
        ShowErrorBox(engine.ErrorBoxText());
        return false;
    }
    UseCefApi(engine.exports.api);
    library_ = std::move(engine.module);

    cef_main_args_t args{};
    args.instance = instance_;
    // Set before the call, not after it: once the engine has been entered its threads may exist
    // whatever the result, and the destructor has to leave the library loaded.
    executed_ = true;
    // The engine consumes the reference it is given.
    const int result =
        CefApi().execute_process(&args, TCefRef<cef_app_t>(appRef_).release(), nullptr);
    // The engine answers -1 when it does not take the process for a child, otherwise the child's
    // exit code. So 0 and 3 both give true; the exit code itself is not passed on.
    return result >= 0;
}

bool TCefApplicationCore::RendererRuntimeLoaded() const {
    // The order matters: the function table is consulted only once library_ shows that
    // StartSubProcess has bound it.
    return kind_ == TProcessKind::Renderer && library_ && CefApi().register_extension != nullptr;
}

void TCefApplicationCore::RegisterCustomSchemes(cef_scheme_registrar_t* registrar) {
    if (OnRegisterCustomSchemes) {
        CallHandler([&] { OnRegisterCustomSchemes(registrar); });
    }
}

void TCefApplicationCore::WebKitInitialized() {
    if (OnWebKitInitialized) {
        CallHandler([&] { OnWebKitInitialized(); });
    }
}

void TCefApplicationCore::ContextCreated(cef_browser_t* browser, cef_frame_t* frame,
                                         cef_v8_context_t* context) {
    if (OnContextCreated) {
        CallHandler([&] { OnContextCreated(browser, frame, context); });
    }
}

bool TCefApplicationCore::ProcessMessageReceived(cef_browser_t* browser, cef_frame_t* frame,
                                                 cef_process_id_t sourceProcess,
                                                 cef_process_message_t* message) {
    // The handler writes this through a reference. If it sets true and then throws, the exception
    // is dropped and true is still returned; a throw before that leaves false.
    bool handled = false;
    if (OnProcessMessageReceived) {
        CallHandler(
            [&] { OnProcessMessageReceived(browser, frame, sourceProcess, message, handled); });
    }
    return handled;
}

// ---- engine calls that need the process kind ------------------------------------------------

bool CefRegisterExtension(std::wstring_view name, std::wstring_view code,
                          TCefRef<cef_v8_handler_t> handler) {
    // A refusal here leaves the reference in `handler`, which gives it up when the parameter is
    // destroyed. Only the call below hands it to the engine.
    if (GlobalCEFApp == nullptr || !GlobalCEFApp->RendererRuntimeLoaded() || name.empty() ||
        code.empty()) {
        return false;
    }
    const cef_string_t cefName = CefStringBorrow(name);
    const cef_string_t cefCode = CefStringBorrow(code);
    return CefApi().register_extension(&cefName, &cefCode, handler.release()) != 0;
}
