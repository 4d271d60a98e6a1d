#include "IpcHandler.h"

void RegisterIpcExtension() {}
