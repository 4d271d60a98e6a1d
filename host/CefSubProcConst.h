#pragma once
// The host's process-wide settings. Written by the entry before the engine runs, afterwards only
// on the engine's main thread: RegisteredStandardSchemes when the engine asks for the process's
// schemes as it starts, before any page; WheelLines by the wheel-lines message. Nothing is
// locked.

#include "CustomSchemes.h"
#include "IpcOrigins.h"

#include <cstdint>
#include <string>
#include <vector>

// Lines per wheel notch the client asks for; 0 or less means automatic.
extern int32_t WheelLines;
// Wheel listener mode: 0 automatic, 1 always, 2 never (other values act as automatic).
extern int32_t WheelListenerMode;
// The origins whose frames may use ipcRenderer.send ("wm-ipc-origins"); unrestricted by default.
extern TIpcOriginList IpcOrigins;
// The client's own schemes ("wm-custom-schemes"), every entry; none by default.
extern std::vector<TCustomScheme> CustomSchemes;
// Those of them that the engine registered as standard in this process (filled when it asks).
extern std::vector<std::wstring> RegisteredStandardSchemes;
