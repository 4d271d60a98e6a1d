#pragma once
// The page-script half of the renderer IPC bridge: the extension that defines `ipcRenderer` in
// every JavaScript context of a renderer. Pure text, no Windows or engine includes, so it can be
// checked and fuzzed anywhere.

#include <string_view>

inline constexpr std::wstring_view kIpcExtensionName = L"ipcRendererNorrow";

// One line of JavaScript (no line break, hence no line comment). `var` keeps a value that a
// global already holds; `listeners` is always a fresh table. Members reach the object through
// the global name when they run, so a page that replaces `ipcRenderer` gets what it expects.
// The engine runs this text itself: "native function send();" is an extension declaration
// that binds `send` to the handler given at registration. `sendMessageToRenderer` only calls
// entries of the table itself: a key that was never registered must not reach a function
// inherited from Object.prototype (such as "toString" or "__defineGetter__").
inline constexpr std::wstring_view kIpcExtensionCode =
    L"var ipcRenderer; var cefSelChangeTimer; "
    L"if (!ipcRenderer) { ipcRenderer = {}; } "
    L"(function () { "
    L"ipcRenderer.send = function (...params) { "
    L"native function send(); "
    L"send(...params); "
    L"}; "
    L"ipcRenderer.listeners = {}; "
    L"ipcRenderer.registerObserver = function (observer, func) { "
    L"ipcRenderer.listeners[observer] = func; "
    L"}; "
    L"ipcRenderer.unregisterObserver = function (observer) { "
    L"delete ipcRenderer.listeners[observer]; "
    L"}; "
    L"ipcRenderer.on = ipcRenderer.registerObserver; "
    L"ipcRenderer.sendMessageToRenderer = function (observer, ...b) { "
    L"var table = ipcRenderer.listeners; "
    L"if (table === undefined || table === null || "
    L"!Object.prototype.hasOwnProperty.call(table, observer)) { return; } "
    L"var listener = table[observer]; "
    L"if (typeof listener === 'function') { listener(...b); } "
    L"}; "
    L"})();";
