#pragma once
// The wheel-scroll script and its two renderer event handlers.
//
// The handlers get borrowed pointers (any of them may be NULL): the application object owns the
// engine's references for the duration of the call and releases them afterwards. A handler that
// keeps an object takes its own reference (TCefRef<T>::Share, CefRuntime.h).

#include "CefCapi.h"
#include "WheelScrollScript.h"

#include <optional>
#include <string>

// Reads the Windows wheel-scroll setting (lines per notch, or WHEEL_PAGESCROLL); nothing when the
// query fails.
using WheelScrollLinesReader = std::optional<UINT> (*)();
std::optional<UINT> ReadSystemWheelScrollLines();

// Whether the Windows wheel-scroll setting counts as large: more than 200 pixels per notch at the
// engine's 100 / 3 pixels per line. A failed query counts as large, page scrolling does not.
// `readLines` is the system's query; tests pass their own to reach the failure.
bool SystemWheelScrollIsLarge(WheelScrollLinesReader readLines = ReadSystemWheelScrollLines);

// The script for one new context, from WheelLines and WheelListenerMode as they are now; the
// system setting is asked only in mode 0.
std::wstring BuildWheelScrollScript();

// Handler of the context-created event: runs the wheel-scroll script in the frame.
void InjectWheelScrollScript(cef_browser_t* browser, cef_frame_t* frame, cef_v8_context_t* context);

// Handler of the process-message event: takes the lines of "wmWheelScrollLines" and updates the
// frame's script. `handled` starts false; setting it tells the engine the message was consumed.
void HandleWheelLinesMessage(cef_browser_t* browser, cef_frame_t* frame,
                             cef_process_id_t sourceProcess, cef_process_message_t* message,
                             bool& handled);
