#include "CefWheelScroll.h"

void InjectWheelScrollScript(cef_browser_t*, cef_frame_t*, cef_v8_context_t*) {}

void HandleWheelLinesMessage(cef_browser_t*, cef_frame_t*, cef_process_id_t, cef_process_message_t*,
                             bool&) {}
