#pragma once
// Wrencheck.exe --switches <switch>... [<url>...]: how Wrenhost.exe of this build reads its
// switches "wm-custom-schemes" and "wm-ipc-origins", explained with the host's own code: which
// schemes it registers with which options in every child, which origins the list names, and for
// each frame URL its origin and whether script in that frame may send.

#include <span>
#include <string>

// Prints the explanation. `arguments` are the host's switches (beginning with "--", read as the
// host reads its command line: the first of each name counts) and frame URLs (the others).
// 0 when every entry of both switches is read as written and script in every frame named may
// send; 1 when not.
int CheckSwitches(std::span<const std::wstring> arguments);
