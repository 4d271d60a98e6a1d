/*
 * Holds the definitions and starting values of the process-wide settings.
 */
#include "CefSubProcConst.h"

int32_t WheelLines = 0;
int32_t WheelListenerMode = 0;
TIpcOriginList IpcOrigins;
std::vector<TCustomScheme> CustomSchemes;
std::vector<std::wstring> RegisteredStandardSchemes;
