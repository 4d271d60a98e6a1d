#pragma once
// The client's own schemes in every child process: the handler of the engine's request for the
// custom schemes of the process, which registers those of "wm-custom-schemes" (CustomSchemes,
// CefSubProcConst.h).

#include "CefCapi.h"

// Handler of the scheme-registration request, raised in every kind of child process: registers
// each well-formed entry of CustomSchemes with its options; a scheme that the engine refuses is
// passed over. Those it registers as standard go into RegisteredStandardSchemes, the schemes
// whose URLs the origin rule of "wm-ipc-origins" gives an origin.
void RegisterCustomSchemes(cef_scheme_registrar_t* registrar);
