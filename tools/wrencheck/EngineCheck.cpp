/*
 * Works out what the host would do with an engine folder and prints the reasons in five numbered
 * steps. CheckEngine resolves the folder first and stops there when none exists; otherwise it
 * inspects the file's header, opens the library once through OpenEngineLibrary, and lets the last
 * three steps report from that one TEngineLibrary. A TExplanation passes through the steps, prints
 * their lines and remembers where the first failure fell. The verdict itself comes from the
 * library's box text, not from the steps, which only supply the name of the failing one.
 */
#include "EngineCheck.h"

#include "EngineLibrary.h"
#include "ImageHeader.h"
#include "Report.h"

#include "wren/Handles.h"
#include "wren/SystemError.h"
#include "wren/SystemString.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace {

constexpr int kWouldRun = 0;
constexpr int kWouldNotRun = 1;

#ifdef _WIN64
// The tool judges for a host of its own bitness, so the machine it expects follows from its own
// build.
constexpr std::uint16_t kHostMachine = kMachineAmd64;
#else
constexpr std::uint16_t kHostMachine = kMachineI386;
#endif

// Set off from the lines around it, the box text is printed exactly as the host would show it.
const std::wstring kBoxRule(60, L'-');

// The values are the printed step numbers, counted from 1: Loading shows as "3. Loading".
// Reordering the enumerators renumbers the report.
enum class TStep { Path = 1, File, Loading, EntryPoints, ApiHash };

const wchar_t* StepTitle(TStep step) {
    switch (step) {
    case TStep::Path:
        return L"The path";
    case TStep::File:
        return L"The file";
    case TStep::Loading:
        return L"Loading";
    case TStep::EntryPoints:
        return L"Entry points";
    case TStep::ApiHash:
        return L"The API hash";
    }
    return L"";
}

std::wstring StepName(TStep step) {
    return std::to_wstring(static_cast<int>(step)) + L". " + StepTitle(step);
}

// The step lines, with the first step that failed.
class TExplanation {
  public:
    // Must come before a step's results, because Fail records whichever step is current.
    void Begin(TStep step) {
        current_ = step;
        Print(StepName(step));
    }
    void Pass(const std::wstring& text) { Print(Ok(text)); }
    // Prints each failure but records only the step of the first. When File fails and Loading then
    // fails too, FirstFailure() stays at File.
    void Fail(const std::wstring& text) {
        Print(::Failed(text));
        if (!failed_) {
            failed_ = true;
            firstFailure_ = current_;
        }
    }
    void Note(const std::wstring& text) { Print(L"        " + text); }

    // Also Path when nothing has failed, so the value means something only after a Fail.
    TStep FirstFailure() const { return firstFailure_; }

  private:
    TStep current_ = TStep::Path;
    TStep firstFailure_ = TStep::Path;
    bool failed_ = false;
};

std::wstring CurrentFolder() {
    return wren::ReadSystemString(GetCurrentDirectoryW);
}

std::wstring BuildBitness() {
    return sizeof(void*) == 8 ? L"64" : L"32";
}

// Joins the names of the known flags that are set with " | ". A bit that is not in the table is
// left out of the text, so a new load flag of the host needs an entry here.
std::wstring LoadFlagNames(DWORD flags) {
    const struct {
        DWORD flag;
        const wchar_t* name;
    } names[] = {
        {LOAD_WITH_ALTERED_SEARCH_PATH, L"LOAD_WITH_ALTERED_SEARCH_PATH"},
        {LOAD_LIBRARY_SEARCH_APPLICATION_DIR, L"LOAD_LIBRARY_SEARCH_APPLICATION_DIR"},
        {LOAD_LIBRARY_SEARCH_SYSTEM32, L"LOAD_LIBRARY_SEARCH_SYSTEM32"},
    };
    std::wstring text;
    for (const auto& n : names) {
        if ((flags & n.flag) != 0) {
            text += (text.empty() ? L"" : L" | ") + std::wstring(n.name);
        }
    }
    return text;
}

// The first bytes of a file; false when it cannot be read (the last error says why).
bool ReadLeadingBytes(const std::wstring& path, std::vector<unsigned char>& bytes,
                      unsigned long long& fileSize) {
    // Sharing read, write and delete lets the file be opened while another process has it open or
    // loaded.
    const wren::UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        return false;
    }
    // The size of the whole file, for the report; the read below takes at most kImageHeaderBytes
    // of it.
    fileSize = static_cast<unsigned long long>(size.QuadPart);
    bytes.resize(kImageHeaderBytes);
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return false;
    }
    // A file shorter than the buffer gives fewer bytes. Without the cut, the zero filling would
    // count as file content in ReadImageHeader's size checks. An empty file leaves an empty vector
    // and still succeeds.
    bytes.resize(read);
    return true;
}

// 1. The folder the host would take and the file it would load from it; empty when the host
// would have no folder.
std::wstring ExplainPath(TExplanation& explanation, const std::wstring& value) {
    explanation.Begin(TStep::Path);
    const std::wstring here = CurrentFolder();
    const std::wstring switchValue = EngineFolderValue(value);
    const std::wstring folder = CanonicalEngineFolder(switchValue, here);
    // Printed before the folder is judged, so that the reader of a failure also learns which base
    // folder was used.
    if (IsRelativeFolder(value)) {
        explanation.Note(L"a relative folder: taken here from the current folder (" + here +
                         L"); the host takes it from its own folder");
    }
    if (folder.empty()) {
        explanation.Fail(L"no folder " + AbsoluteEngineFolder(switchValue, here) +
                         L": the host treats it as no folder and looks up the bare name "
                         L"libcef.dll beside itself and in the system folder instead");
        // The empty result makes CheckEngine skip the remaining steps.
        return {};
    }
    explanation.Pass(L"the folder exists: " + folder);
    explanation.Pass(L"the host would load " + EngineLibraryPath(folder));
    return folder;
}

// Sorts the header into one result, from the most basic mismatch on: no image, the host's machine,
// the other x86 machine, then a foreign one. In a 64-bit build an x86 DLL has bitness 32 and gives
// "a 32-bit library; use the 32-bit Wrencheck", while an ARM64 DLL has bitness 0 and reaches the
// last message.
void ExplainImage(TExplanation& explanation, const TImageHeader& header, bool empty) {
    if (!header.isImage) {
        explanation.Fail(empty ? L"not a DLL: the file is empty"
                               : L"not a DLL: the file has no Windows image header");
        return;
    }
    const std::wstring kind = header.isDll ? L"library" : L"program, not a DLL";
    if (header.machine == kHostMachine) {
        if (header.isDll) {
            explanation.Pass(L"a DLL for " + MachineName(header.machine) + L", as the host");
        } else {
            explanation.Fail(L"a " + kind + L", for " + MachineName(header.machine));
        }
        return;
    }
    // The host's own machine has returned above, so a value other than 0 here means the other x86
    // bitness.
    const int bitness = X86Bitness(header.machine);
    if (bitness != 0) {
        // The other build's runtime: its own Wrencheck tells whether its host would take it.
        const std::wstring bits = std::to_wstring(bitness);
        explanation.Fail(L"a " + bits + L"-bit " + kind + L"; use the " + bits + L"-bit Wrencheck");
        return;
    }
    explanation.Fail(L"a " + kind + L" for " + MachineName(header.machine) + L", not for " +
                     MachineName(kHostMachine) + L" as the host");
}

// 2. Whether the file is there and is a DLL of the host's machine, judged from its header before
// anything loads it.
void ExplainFile(TExplanation& explanation, const std::wstring& path) {
    explanation.Begin(TStep::File);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        explanation.Fail(L"no file " + path + L" (" + ErrorText(GetLastError()) + L")");
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        explanation.Fail(path + L" is a folder, not a file");
        return;
    }
    std::vector<unsigned char> bytes;
    unsigned long long size = 0;
    if (!ReadLeadingBytes(path, bytes, size)) {
        explanation.Fail(L"the file cannot be read (" + ErrorText(GetLastError()) + L")");
        return;
    }
    explanation.Pass(L"the file is there (" + std::to_wstring(size) + L" bytes)");
    // An empty file and one without a header both come back with isImage false; the size tells
    // them apart for the message.
    ExplainImage(explanation, ReadImageHeader(bytes), size == 0);
}

// 3. The load, as the host's own code does it.
void ExplainLoading(TExplanation& explanation, const std::wstring& folder,
                    const TEngineLibrary& engine) {
    explanation.Begin(TStep::Loading);
    const std::wstring flags = LoadFlagNames(EngineLibraryLoadFlags(folder));
    // Only a load fault fails this step. With missing entry points or a wrong hash the library did
    // load, so the step passes and a later one reports the fault.
    if (engine.fault == TEngineFault::Load) {
        explanation.Fail(L"the library does not load with the host's flags (" + flags + L"): " +
                         ErrorText(engine.loadError));
        return;
    }
    explanation.Pass(L"the library loads with the host's flags (" + flags + L")");
}

// 4. Every export the host binds.
void ExplainEntryPoints(TExplanation& explanation, const TEngineLibrary& engine) {
    explanation.Begin(TStep::EntryPoints);
    if (engine.fault == TEngineFault::Load) {
        // A note, not a failure: the load failure has already been counted in its own step.
        explanation.Note(L"not reached: the host stops when the library does not load");
        return;
    }
    // Each missing export gets its own line, so one run shows the complete list. The names are
    // widened character by character, which suits plain ASCII identifiers.
    for (const char* name : engine.exports.missing) {
        explanation.Fail(L"missing entry point " +
                         std::wstring(name, name + std::string_view(name).size()));
    }
    if (engine.exports.Complete()) {
        explanation.Pass(L"all " + std::to_wstring(engine.exports.bound.size()) +
                         L" entry points the host binds are there");
    }
}

// The runtime's version numbers, when it exports cef_version_info. Only ever called after the
// API hash call, which must be the first call into the runtime.
void ExplainVersionInfo(TExplanation& explanation, HMODULE module) {
    // The export is looked up at run time and may be absent, so a runtime without it costs only
    // the version line, not the check.
    const auto versionInfo = reinterpret_cast<cef_version_info_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "cef_version_info")));
    if (versionInfo == nullptr) {
        explanation.Note(L"the runtime does not export cef_version_info: its version numbers are "
                         L"not known");
        return;
    }
    const auto number = [&](int entry) { return std::to_wstring(versionInfo(entry)); };
    explanation.Note(L"the runtime's version (cef_version_info): CEF " + number(0) + L"." +
                     number(1) + L"." + number(2) + L", commit " + number(3) + L", Chromium " +
                     number(4) + L"." + number(5) + L"." + number(6) + L"." + number(7));
}

// 5. What cef_api_hash answered for the host's API version.
void ExplainApiHash(TExplanation& explanation, const TEngineLibrary& engine) {
    explanation.Begin(TStep::ApiHash);
    // Two different causes leave the hash unasked, and the note tells them apart by the fault: the
    // library did not load, or it loaded without all its entry points.
    if (!engine.hashAsked) {
        explanation.Note(engine.fault == TEngineFault::Load
                             ? L"not reached: the host stops when the library does not load"
                             : L"not asked: the host asks for it only when every entry point is "
                               L"there");
        return;
    }
    const std::wstring version = std::to_wstring(RequiredCefApiVersion());
    const std::wstring expected = RuntimeText(ExpectedCefApiHash());
    const std::wstring call = L"cef_api_hash(" + version + L", 0)";
    // NULL has to be ruled out first, since RuntimeText reads through the pointer it is given.
    if (engine.apiHash == nullptr) {
        explanation.Fail(call + L" returns NULL: the runtime does not support engine API " +
                         version + L" (the host expects \"" + expected + L"\")");
    } else if (engine.fault == TEngineFault::ApiHash) {
        explanation.Fail(call + L" returns \"" + RuntimeText(engine.apiHash) +
                         L"\"; the host expects \"" + expected + L"\"");
    } else {
        explanation.Pass(call + L" returns \"" + expected + L"\", the hash the host expects");
    }
    // Runs after a NULL or wrong hash as well, when the version numbers help to explain the
    // mismatch. The hash call has been made by then, and `engine` still holds the module.
    ExplainVersionInfo(explanation, engine.module.get());
}

void PrintBox(const std::wstring& text) {
    Print(kBoxRule);
    Print(text);
    Print(kBoxRule);
}

// The box text alone decides: empty means the host would run its children, anything else is shown
// and gives 1. The explanation only names the step, so a box text without a recorded failure would
// be put down to the path.
int Verdict(const TExplanation& explanation, const std::wstring& boxText) {
    if (boxText.empty()) {
        Print(L"Verdict: the host would run its children with this runtime.");
        return kWouldRun;
    }
    Print(L"Verdict: the host would show this box (first failing step: " +
          StepName(explanation.FirstFailure()) + L"):");
    PrintBox(boxText);
    return kWouldNotRun;
}

} // namespace

// Takes the switch's value as typed and returns the result of the check. The order of the steps
// matters: the file is described before anything loads it, and the hash step comes last because it
// may call into the runtime for its version.
int CheckEngine(const std::wstring& value) {
    Print(L"Engine check of \"" + value + L"\": would Wrenhost.exe (" + BuildBitness() +
          L"-bit) run its children with --wm-cef-dir=" + value + L"?");
    TExplanation explanation;
    const std::wstring folder = ExplainPath(explanation, value);
    if (folder.empty()) {
        // What the host would find by the bare name is not this folder's runtime, whatever it
        // is; without a runtime there its load fails as for any missing file.
        Print(L"Verdict: the host would show this box (first failing step: " +
              StepName(TStep::Path) +
              L"), unless it finds a libcef.dll beside itself or in the system folder:");
        // This box is put together from the error code for a missing module; no load is tried on
        // this path.
        PrintBox(LoadErrorBoxText(ERROR_MOD_NOT_FOUND, wren::SystemErrorText(ERROR_MOD_NOT_FOUND)));
        return kWouldNotRun;
    }
    // A failure here does not stop the check. For a missing file this step fails, the load below
    // fails too, and the verdict shows the load's box text with step 2 as the first failing step.
    ExplainFile(explanation, EngineLibraryPath(folder));
    // The host loads whatever the file is; its result gives the box.
    const TEngineLibrary engine = OpenEngineLibrary(folder);
    ExplainLoading(explanation, folder, engine);
    ExplainEntryPoints(explanation, engine);
    ExplainApiHash(explanation, engine);
    // `engine` lives until this return, so the module and the hash text that the steps read stay
    // valid throughout.
    return Verdict(explanation, engine.ErrorBoxText());
}
