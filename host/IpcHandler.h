#pragma once
// The renderer's IPC bridge: the JavaScript extension that defines ipcRenderer (its text is in
// IpcExtensionCode.h) and the native handler behind ipcRenderer.send.

#include "CefRuntime.h"

#include <span>
#include <string>

// The native `send` of the extension: turns a page's call into a process message of the same
// name, with every argument as a string, sent to the browser process through the main frame of
// the calling page's browser. With an origin list ("wm-ipc-origins", IpcOrigins) only a call
// whose own frame has a URL of a listed origin is sent; others are dropped silently. Keeps no
// state; never returns a value, never throws into script.
class TIpcHandler : public TCefv8HandlerOwn {
  public:
    TIpcHandler() = default;

    bool Execute(const std::wstring& name, cef_v8_value_t* object,
                 std::span<cef_v8_value_t* const> arguments, TCefRef<cef_v8_value_t>& retval,
                 std::wstring& exception) override;
};

// Handler of the page-engine-initialised event: registers the extension "ipcRendererNorrow"
// with one TIpcHandler. A registration that the engine refuses is ignored: pages of that process
// then have no ipcRenderer.
void RegisterIpcExtension();
