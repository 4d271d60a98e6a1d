#pragma once
// The engine application object: one per process (GlobalCEFApp). It classifies the process by
// the engine's "type" switch, knows the runtime folder, loads the runtime and hands the child
// process to it, and passes the three renderer events on to the handlers bound to it.

#include "CefRuntime.h"
#include "EngineLibrary.h"

#include "wren/Handles.h"

#include <functional>
#include <string>
#include <string_view>

class TCefApplicationCore {
  public:
    // Handlers get borrowed pointers: the application object owns the engine's references for
    // the duration of the call. An event without a handler is passed over; an exception that
    // escapes a handler is dropped.
    using TOnRegisterCustomSchemes = std::function<void(cef_scheme_registrar_t*)>;
    using TOnWebKitInitialized = std::function<void()>;
    using TOnContextCreated = std::function<void(cef_browser_t*, cef_frame_t*, cef_v8_context_t*)>;
    using TOnProcessMessageReceived = std::function<void(
        cef_browser_t*, cef_frame_t*, cef_process_id_t, cef_process_message_t*, bool&)>;

    enum class TProcessKind { Browser, Renderer, Other };

    // Classifies the process by the last "type" switch of `commandLine` (the whole command line,
    // program first). `exeFolder` is the folder that a relative FrameworkDirPath counts from.
    TCefApplicationCore(HINSTANCE instance, std::wstring_view commandLine, std::wstring exeFolder);
    ~TCefApplicationCore();
    TCefApplicationCore(const TCefApplicationCore&) = delete;
    TCefApplicationCore& operator=(const TCefApplicationCore&) = delete;

    TProcessKind ProcessKind() const { return kind_; }
    // The value of the last "type" switch ("" in the browser process).
    const std::wstring& ProcessType() const { return processType_; }

    // Folder of libcef.dll: absolute, canonical, ending with "\", or empty (no such folder).
    const std::wstring& FrameworkDirPath() const { return frameworkDirPath_; }
    void SetFrameworkDirPath(std::wstring_view path);

    // Loads the runtime and runs the child process in it; returns when the child's work is
    // over. False in the browser process (nothing loaded) and when the runtime cannot be loaded
    // or is not the expected version (after an error box).
    bool StartSubProcess();

    // The runtime is loaded and bound, in a renderer child.
    bool RendererRuntimeLoaded() const;

    // Raised in every kind of child process: the engine asks for the process's custom schemes
    // as it starts, before it reads any URL. The registrar is the engine's, lent for the call.
    TOnRegisterCustomSchemes OnRegisterCustomSchemes;
    TOnWebKitInitialized OnWebKitInitialized;
    TOnContextCreated OnContextCreated;
    TOnProcessMessageReceived OnProcessMessageReceived;

  private:
    class TApp;
    class TRenderProcessHandler;
    friend class TApp;
    friend class TRenderProcessHandler;

    void RegisterCustomSchemes(cef_scheme_registrar_t* registrar);
    void WebKitInitialized();
    void ContextCreated(cef_browser_t* browser, cef_frame_t* frame, cef_v8_context_t* context);
    bool ProcessMessageReceived(cef_browser_t* browser, cef_frame_t* frame,
                                cef_process_id_t sourceProcess, cef_process_message_t* message);

    HINSTANCE instance_;
    std::wstring exeFolder_;
    std::wstring processType_;
    TProcessKind kind_ = TProcessKind::Browser;
    std::wstring frameworkDirPath_;
    wren::UniqueModule library_;
    bool executed_ = false;
    TApp* app_ = nullptr;                      // owned through appRef_
    TRenderProcessHandler* handler_ = nullptr; // owned through handlerRef_
    TCefRef<cef_app_t> appRef_;
    TCefRef<cef_render_process_handler_t> handlerRef_;
};

// The process's application object while the entry runs; null before and after.
extern TCefApplicationCore* GlobalCEFApp;
