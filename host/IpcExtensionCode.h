#pragma once
// The page-script half of the renderer IPC bridge: the extension that defines `ipcRenderer` in
// every JavaScript context of a renderer. Pure text, no Windows or engine includes, so it can be
// checked and fuzzed anywhere.

#include <string_view>

namespace wrenhost {

inline constexpr std::u16string_view kIpcExtensionName = u"ipcRendererNorrow";

// One line of JavaScript (no line break, hence no line comment). `var` keeps a value that a
// global already holds; `listeners` is always a fresh table. Members reach the object through
// the global name when they run, so a page that replaces `ipcRenderer` gets what it expects.
// The engine runs this text itself: "native function send();" is an extension declaration
// that binds `send` to the handler given at registration. `sendMessageToRenderer` only calls
// entries of the table itself: a key that was never registered must not reach a function
// inherited from Object.prototype (such as "toString" or "__defineGetter__").
inline constexpr std::u16string_view kIpcExtensionCode =
    u"var ipcRenderer; var cefSelChangeTimer; "
    u"if (!ipcRenderer) { ipcRenderer = {}; } "
    u"(function () { "
    u"ipcRenderer.send = function (...params) { "
    u"native function send(); "
    u"send(...params); "
    u"}; "
    u"ipcRenderer.listeners = {}; "
    u"ipcRenderer.registerObserver = function (observer, func) { "
    u"ipcRenderer.listeners[observer] = func; "
    u"}; "
    u"ipcRenderer.unregisterObserver = function (observer) { "
    u"delete ipcRenderer.listeners[observer]; "
    u"}; "
    u"ipcRenderer.on = ipcRenderer.registerObserver; "
    u"ipcRenderer.sendMessageToRenderer = function (observer, ...b) { "
    u"var table = ipcRenderer.listeners; "
    u"if (table === undefined || table === null || "
    u"!Object.prototype.hasOwnProperty.call(table, observer)) { return; } "
    u"var listener = table[observer]; "
    u"if (typeof listener === 'function') { listener(...b); } "
    u"}; "
    u"})();";

} // namespace wrenhost
