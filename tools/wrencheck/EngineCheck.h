#pragma once
// Wrencheck.exe --engine <folder>: would Wrenhost.exe of this build, started with
// --wm-cef-dir=<folder>, run its children? Explained step by step with the host's own code: the
// path, the file, loading, the entry points, the API hash, and the verdict with the text of the
// box the host would show. Nothing that starts the engine's work is called.

#include <string>

// Prints the explanation. 0 when the host would run its children, 1 when not.
int CheckEngine(const std::wstring& folder);
