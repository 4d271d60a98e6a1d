#pragma once
// The host's process-wide settings. Written by the entry before the engine runs, afterwards only
// on the renderer main thread (WheelLines by the wheel-lines message); nothing is locked.

#include "IpcOrigins.h"

#include <cstdint>

// Lines per wheel notch the client asks for; 0 or less means automatic.
extern int32_t WheelLines;
// Wheel listener mode: 0 automatic, 1 always, 2 never (other values act as automatic).
extern int32_t WheelListenerMode;
// The origins whose frames may use ipcRenderer.send ("wm-ipc-origins"); unrestricted by default.
extern TIpcOriginList IpcOrigins;
