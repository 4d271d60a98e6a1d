#include "IpcHandler.h"

#include "CefSubProcConst.h"
#include "IpcExtensionCode.h"

#include <utility>

namespace {

// The string value of a V8 value: its text for a string, empty for anything else.
std::wstring StringValue(cef_v8_value_t* value) {
    if (value == nullptr) {
        return {};
    }
    return TCefUserFreeString(value->get_string_value(value)).Text();
}

bool IsString(cef_v8_value_t* value) {
    return value != nullptr && value->is_string(value) != 0;
}

void SetString(const TCefRef<cef_list_value_t>& list, size_t index, const std::wstring& text) {
    const cef_string_t value = CefStringBorrow(text);
    list->set_string(list.get(), index, &value); // a store that fails is ignored
}

// One string entry per argument, at the argument's own index: the name, as the message got it, is
// entry 0 (the first argument's text is read once, so that the two always agree). False when the
// message has no argument list: it could not carry the call, and is not sent.
bool StoreArguments(cef_process_message_t* message, const std::wstring& name,
                    std::span<cef_v8_value_t* const> arguments) {
    const TCefRef<cef_list_value_t> list =
        TCefRef<cef_list_value_t>::Adopt(message->get_argument_list(message));
    if (!list) {
        return false;
    }
    SetString(list, 0, name);
    for (size_t i = 1; i < arguments.size(); ++i) {
        SetString(list, i, StringValue(arguments[i]));
    }
    return true;
}

// Whether the calling script may send: always without an origin list; with one, only when the
// URL of its own frame (the current context's, not the main frame) has a listed origin, by the
// schemes the engine registered as standard in this process. The URL is the engine's, never what
// page script could change.
bool CallerMaySend() {
    if (!IpcOrigins.restricted) {
        return true;
    }
    const TCefRef<cef_v8_context_t> context = CefV8ContextGetCurrentContext();
    if (!context) {
        return false;
    }
    const TCefRef<cef_frame_t> frame =
        TCefRef<cef_frame_t>::Adopt(context->get_frame(context.get()));
    if (!frame) {
        return false; // a context without a frame (a worker's)
    }
    return IpcOrigins.Allows(TCefUserFreeString(frame->get_url(frame.get())).Text(),
                             RegisteredStandardSchemes);
}

// Sends `message` through the main frame of the current context's browser, which is the way to
// the browser process also for a call from a sub-frame. Without a valid main frame the message
// is dropped (its owner releases it).
void SendThroughMainFrame(TCefRef<cef_process_message_t> message) {
    const TCefRef<cef_v8_context_t> context = CefV8ContextGetCurrentContext();
    if (!context) {
        return;
    }
    const TCefRef<cef_browser_t> browser =
        TCefRef<cef_browser_t>::Adopt(context->get_browser(context.get()));
    if (!browser) {
        return;
    }
    const TCefRef<cef_frame_t> mainFrame =
        TCefRef<cef_frame_t>::Adopt(browser->get_main_frame(browser.get()));
    if (!mainFrame || mainFrame->is_valid(mainFrame.get()) == 0) {
        return;
    }
    // The engine consumes the message reference.
    mainFrame->send_process_message(mainFrame.get(), PID_BROWSER, message.release());
}

} // namespace

bool TIpcHandler::Execute(const std::wstring& name, cef_v8_value_t* /*object*/,
                          std::span<cef_v8_value_t* const> arguments,
                          TCefRef<cef_v8_value_t>& /*retval*/, std::wstring& /*exception*/) {
    if (name != L"send") {
        return false;
    }
    // A caller of another origin is dropped before anything of its call is read.
    if (!CallerMaySend()) {
        return true;
    }
    // Without a message name there is nothing to send; the call still counts as handled.
    if (arguments.empty() || !IsString(arguments[0])) {
        return true;
    }
    const std::wstring messageName = StringValue(arguments[0]);
    TCefRef<cef_process_message_t> message = CefProcessMessageCreate(messageName);
    if (!message || !StoreArguments(message.get(), messageName, arguments)) {
        return true; // nothing to send; the call still counts as handled
    }
    SendThroughMainFrame(std::move(message));
    return true;
}

void RegisterIpcExtension() {
    // The engine keeps the handler for the life of the process; when it registers nothing, the
    // handler's owner releases it here. The result is deliberately not used: a refused
    // registration only means that pages of this process have no ipcRenderer.
    CefRegisterExtension(kIpcExtensionName, kIpcExtensionCode,
                         TCefRef<cef_v8_handler_t>::Adopt((new TIpcHandler())->Struct()));
}
