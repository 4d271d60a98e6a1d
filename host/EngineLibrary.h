#pragma once
// The engine runtime as the host finds, loads and checks it: the folder a "wm-cef-dir" value
// names, the file and flags of the load, the exports it binds, the API hash it requires, and the
// text of the error box when one of them fails. The application object runs the child with what
// this gives; Wrencheck explains the same steps to a release engineer, with this same code.

#include "CefRuntime.h"

#include "wren/Handles.h"

#include <windows.h>

#include <string>
#include <string_view>

// The engine API version the host requires, and the hash the runtime must report for it.
int RequiredCefApiVersion();
const char* ExpectedCefApiHash();

// A "wm-cef-dir" value as the entry hands it to the application object: with a trailing "\".
std::wstring EngineFolderValue(std::wstring value);

// True when `path` names no drive and does not start at a root.
bool IsRelativeFolder(std::wstring_view path);

// The folder `path` names: absolute (a relative one counts from `baseFolder`), canonical and
// ending with "\", whether it exists or not; empty for an empty path.
std::wstring AbsoluteEngineFolder(std::wstring_view path, const std::wstring& baseFolder);

// AbsoluteEngineFolder when that folder exists; empty otherwise (the host then has no folder).
std::wstring CanonicalEngineFolder(std::wstring_view path, const std::wstring& baseFolder);

// The file the host loads for a canonical engine folder: the folder plus "libcef.dll", or the
// bare name for an empty folder.
std::wstring EngineLibraryPath(const std::wstring& folder);

// The LoadLibraryExW flags of that load.
DWORD EngineLibraryLoadFlags(const std::wstring& folder);

// Where a runtime fails the host's checks.
enum class TEngineFault { None, Load, EntryPoints, ApiHash };

// A runtime loaded and checked as the host does it, or the reason it cannot be used.
struct TEngineLibrary {
    wren::UniqueModule module; // kept when a check after the load fails (for explanations)
    TEngineFault fault = TEngineFault::None;
    DWORD loadError = 0; // the system's code when the load failed
    TCefExportBinding exports;
    bool hashAsked = false;
    const char* apiHash = nullptr; // cef_api_hash's answer; the runtime owns it

    bool Usable() const { return fault == TEngineFault::None; }
    // The text of the host's error box for the fault; empty when the runtime is usable.
    std::wstring ErrorBoxText() const;
};

// Loads the runtime of a canonical engine folder with the host's flags, binds its exports and,
// when all are there, asks cef_api_hash once for the required version: the first and only call
// into the runtime here.
TEngineLibrary OpenEngineLibrary(const std::wstring& folder);

// The texts of the error boxes (pure).
std::wstring LoadErrorBoxText(unsigned long errorCode, std::wstring_view systemText);
std::wstring UnsupportedVersionBoxText();
