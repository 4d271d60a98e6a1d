/*
 * Turns a folder value into a canonical engine folder, loads the runtime from it and checks that
 * the host can use it. OpenEngineLibrary goes through load, exports and API hash in that order and
 * stops at the first step that fails; the fault it records then selects the error text. An empty
 * folder string means "no folder" throughout: the path helpers pass it on as empty, and the load
 * then uses the bare file name with other search flags.
 */
#include "EngineLibrary.h"

#include "wren/SystemError.h"
#include "wren/SystemString.h"

#include <cstdio>
#include <cstring>

#ifndef WRENHOST_CEF_API_VERSION
#error "WRENHOST_CEF_API_VERSION must be set by the build"
#endif
#ifndef WRENHOST_CEF_API_HASH
#error "WRENHOST_CEF_API_HASH must be set by the build"
#endif
#ifndef WRENHOST_CEF_VERSION
#error "WRENHOST_CEF_VERSION must be set by the build"
#endif

// Two steps, because an operand of # or ## is not macro-expanded: WREN_TEXT2 used directly on
// WRENHOST_CEF_API_VERSION would yield that name, not its number.
#define WREN_WIDEN2(x) L##x
#define WREN_WIDEN(x) WREN_WIDEN2(x)
#define WREN_TEXT2(x) #x
#define WREN_TEXT(x) WREN_TEXT2(x)

namespace {

constexpr wchar_t kLibraryName[] = L"libcef.dll";

// GetFullPathNameW works on the text alone, so a folder that does not exist still gets a full
// path.
std::wstring FullPathName(const std::wstring& path) {
    return wren::ReadSystemString([&](DWORD size, wchar_t* buffer) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
}

bool IsExistingFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `path` made absolute (a relative one from `baseFolder`) and canonical; empty for an empty path.
std::wstring FullFolderPath(std::wstring_view path, const std::wstring& baseFolder) {
    // An empty path counts as relative and would otherwise turn into the base folder itself.
    if (path.empty()) {
        return {};
    }
    std::wstring absolute(path);
    if (IsRelativeFolder(path)) {
        absolute = baseFolder + L"\\" + absolute;
    }
    return FullPathName(absolute);
}

bool IsExpectedApiHash(const char* hash) {
    return hash != nullptr && std::strcmp(hash, WRENHOST_CEF_API_HASH) == 0;
}

} // namespace

int RequiredCefApiVersion() {
    return WRENHOST_CEF_API_VERSION;
}

const char* ExpectedCefApiHash() {
    return WRENHOST_CEF_API_HASH;
}

std::wstring EngineFolderValue(std::wstring value) {
    // "C:\cef" becomes "C:\cef\". An empty value must stay empty, since a lone "\" would name the
    // root of a drive.
    if (!value.empty() && value.back() != L'\\') {
        value += L'\\';
    }
    return value;
}

bool IsRelativeFolder(std::wstring_view path) {
    const bool rooted = !path.empty() && (path[0] == L'\\' || path[0] == L'/');
    // "C:cef" has a drive and so is not joined to the base folder; "cef" and "..\cef" are.
    const bool hasDrive = path.size() >= 2 && path[1] == L':';
    return !rooted && !hasDrive;
}

std::wstring AbsoluteEngineFolder(std::wstring_view path, const std::wstring& baseFolder) {
    return EngineFolderValue(FullFolderPath(path, baseFolder));
}

std::wstring CanonicalEngineFolder(std::wstring_view path, const std::wstring& baseFolder) {
    const std::wstring full = FullFolderPath(path, baseFolder);
    if (full.empty() || !IsExistingFolder(full)) {
        return {};
    }
    return EngineFolderValue(full);
}

// Adds no separator, so a non-empty folder must already end with "\", as EngineFolderValue leaves
// it.
std::wstring EngineLibraryPath(const std::wstring& folder) {
    return folder + kLibraryName;
}

// From the engine folder, with altered search: the engine's own DLLs beside libcef.dll are found
// there. Without a folder the bare name is looked up beside the host and in the system folder
// only: never in the current folder or along PATH, which whoever starts the host decides.
DWORD EngineLibraryLoadFlags(const std::wstring& folder) {
    return folder.empty() ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
}

TEngineLibrary OpenEngineLibrary(const std::wstring& folder) {
    TEngineLibrary engine;
    engine.module.reset(
        LoadLibraryExW(EngineLibraryPath(folder).c_str(), nullptr, EngineLibraryLoadFlags(folder)));
    if (!engine.module) {
        // Read before any further system call can replace the code.
        engine.loadError = GetLastError();
        engine.fault = TEngineFault::Load;
        return engine;
    }
    engine.exports = BindCefExports(engine.module.get());
    if (!engine.exports.Complete()) {
        engine.fault = TEngineFault::EntryPoints;
        return engine;
    }
    // The API hash call is the first call into the runtime.
    engine.hashAsked = true;
    engine.apiHash = engine.exports.api.api_hash(WRENHOST_CEF_API_VERSION, 0);
    // On a mismatch the module and exports stay filled, so callers must go by the fault, not by a
    // loaded module. A null answer counts as a mismatch.
    if (!IsExpectedApiHash(engine.apiHash)) {
        engine.fault = TEngineFault::ApiHash;
    }
    return engine;
}

std::wstring TEngineLibrary::ErrorBoxText() const {
    switch (fault) {
    case TEngineFault::None:
        return {};
    case TEngineFault::Load:
        return LoadErrorBoxText(loadError, wren::SystemErrorText(loadError));
    case TEngineFault::EntryPoints:
    case TEngineFault::ApiHash:
        return UnsupportedVersionBoxText();
    }
    return {};
}

std::wstring LoadErrorBoxText(unsigned long errorCode, std::wstring_view systemText) {
    // Eight digits and the terminator: code 126 gives "0000007E". An unsigned long has 32 bits on
    // Windows, so eight digits hold any code.
    wchar_t hex[9] = {};
    std::swprintf(hex, 9, L"%08lX", errorCode);
    return L"Error loading libcef.dll\r\n\r\nError code : 0x" + std::wstring(hex) + L"\r\n" +
           std::wstring(systemText);
}

std::wstring UnsupportedVersionBoxText() {
    // The version is already a string literal and only needs widening; the API version is a number
    // and must become text first.
    const std::wstring version = WREN_WIDEN(WRENHOST_CEF_VERSION);
    const std::wstring api = WREN_WIDEN(WREN_TEXT(WRENHOST_CEF_API_VERSION));
    return L"Unsupported CEF version !\r\n\r\nThis program needs the runtime files of CEF " +
           version + L" (engine API " + api +
           L"):\r\nlibcef.dll with its resource and locale files";
}
