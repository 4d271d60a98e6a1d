#include "CefWheelScroll.h"

#include "CefRuntime.h"
#include "CefSubProcConst.h"

#include <windows.h>

#include <string_view>

namespace {

constexpr std::wstring_view WheelLinesMessageName = L"wmWheelScrollLines";

// The largest native distance per notch that the automatic mode leaves to the engine (the
// script's AUTO_MAX_PX).
constexpr double AutoMaxPx = 200.0;

bool FrameIsValid(cef_frame_t* frame) {
    return frame != nullptr && frame->is_valid(frame) != 0;
}

void RunInFrame(cef_frame_t* frame, std::wstring_view code) {
    const cef_string_t text = CefStringBorrow(code);
    const cef_string_t noAddress = CefStringBorrow(std::wstring_view());
    frame->execute_java_script(frame, &text, &noAddress, 0);
}

} // namespace

std::optional<UINT> ReadSystemWheelScrollLines() {
    UINT lines = 0;
    if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) {
        return std::nullopt;
    }
    return lines;
}

bool SystemWheelScrollIsLarge(WheelScrollLinesReader readLines) {
    const std::optional<UINT> setting = readLines();
    if (!setting) {
        return true;
    }
    const UINT lines = *setting;
    if (lines == WHEEL_PAGESCROLL) {
        return false;
    }
    // The engine's distance per notch, lines x 100 / 3 pixels, divided last so that 6 lines give
    // exactly 200. Multiplied in floating point: a 32-bit product would wrap for absurdly large
    // settings and call them small.
    return static_cast<double>(lines) * 100.0 / 3.0 > AutoMaxPx;
}

std::wstring BuildWheelScrollScript() {
    const bool sysLarge = WheelListenerMode == 0 && SystemWheelScrollIsLarge();
    return BuildWheelScrollScriptText(WheelLines, WheelListenerMode, sysLarge);
}

void InjectWheelScrollScript(cef_browser_t*, cef_frame_t* frame, cef_v8_context_t*) {
    if (!FrameIsValid(frame)) {
        return;
    }
    RunInFrame(frame, BuildWheelScrollScript());
}

void HandleWheelLinesMessage(cef_browser_t*, cef_frame_t* frame, cef_process_id_t,
                             cef_process_message_t* message, bool& handled) {
    if (message == nullptr) {
        return;
    }
    const TCefUserFreeString name(message->get_name(message));
    if (name.Text() != WheelLinesMessageName) {
        return;
    }
    handled = true;
    // A message that carries shared memory instead of a list has no argument to read.
    const auto arguments = TCefRef<cef_list_value_t>::Adopt(message->get_argument_list(message));
    if (!arguments) {
        return;
    }
    WheelLines = arguments->get_int(arguments.get(), 0);
    if (FrameIsValid(frame)) {
        RunInFrame(frame, BuildWheelLinesUpdateScript(WheelLines));
    }
}
