#pragma once
// The renderer's IPC bridge: the JavaScript extension that defines ipcRenderer and the native
// handler behind ipcRenderer.send.

// Handler of the page-engine-initialised event: registers the extension (through
// CefRegisterExtension, CefRuntime.h).
void RegisterIpcExtension();
