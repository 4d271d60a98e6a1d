#include "FaultInjection.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <imagehlp.h>
#include <softpub.h>
#include <wintrust.h>
#include <tlhelp32.h>
// clang-format on

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace wrenfault {

namespace {

// The state of the one scope that may count at a time. Plain storage only: counting must not
// allocate, or it would count itself.
constexpr int kMaxNamedCalls = 1 << 16;
// The thread whose calls count; 0, which is no thread's id, means that nobody counts. It is
// initialised at compile time, so allocations made before main already find 0 here.
std::atomic<DWORD> gCountingThread{0};
TFault gFault;
// The number of the last counted call. It goes on rising after the failure, so that Calls() also
// shows what the code did in response.
int gCalls = 0;
bool gFailed = false;
long gOutstanding = 0;
long gCertificates = 0;
constexpr int kMaxStarted = 64;
// Ids past the first kMaxStarted are dropped: those processes run, but StartedProcesses() does not
// list them.
DWORD gStarted[kMaxStarted];
int gStartedCount = 0;
// `function` points at a string literal, so recording a call copies a pointer and allocates
// nothing.
struct TNamedCall {
    const char* function;
    DWORD error;
    bool canFailAfterRunning;
};
// Entry i holds call i + 1.
TNamedCall gNamedCalls[kMaxNamedCalls];

// Counts the call when the calling thread is counting; true when this call is the one to fail.
bool CountCall(const char* function, DWORD error, bool canFailAfterRunning) {
    // Other threads leave before they touch any of the plain variables below, which is why only
    // the thread id has to be atomic.
    if (gCountingThread.load() != GetCurrentThreadId()) {
        return false;
    }
    // Numbers start at 1, so a fault with `at` 0 matches no call and the scope only counts.
    const int call = ++gCalls;
    // Calls past the end of the table are still numbered and can still be the one to fail; only
    // their names are not kept.
    if (call <= kMaxNamedCalls) {
        gNamedCalls[call - 1] = {function, error, canFailAfterRunning};
    }
    // Equality, not "at least": with `at` 3, call 3 fails and calls 4 and later reach the real
    // function again, so the code's recovery runs on a working system.
    if (call != gFault.at) {
        return false;
    }
    gFailed = true;
    return true;
}

// With no error in the fault, a failing ReadFile reports ERROR_LOCK_VIOLATION, its usual one; with
// error 5 in the fault it reports 5.
DWORD ErrorFor(DWORD usual) {
    return gFault.error != 0 ? gFault.error : usual;
}

// What a hooked function is: where it comes from, how it fails, and the error it usually fails
// with. `Failure(error)` is what it returns when it fails.
#define WREN_FAULT_FUNCTIONS(X)                                                                    \
    X("kernel32.dll", CreateFileW, ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE, false)               \
    X("kernel32.dll", ReadFile, ERROR_LOCK_VIOLATION, FALSE, false)                                \
    X("kernel32.dll", WriteFile, ERROR_DISK_FULL, FALSE, false)                                    \
    X("kernel32.dll", FlushFileBuffers, ERROR_DISK_FULL, FALSE, false)                             \
    X("kernel32.dll", GetFileSizeEx, ERROR_INVALID_HANDLE, FALSE, false)                           \
    X("kernel32.dll", GetFileAttributesW, ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES, false)     \
    X("kernel32.dll", GetFileInformationByHandle, ERROR_INVALID_HANDLE, FALSE, false)              \
    X("kernel32.dll", GetTempFileNameW, ERROR_ACCESS_DENIED, 0u, false)                            \
    X("kernel32.dll", MoveFileExW, ERROR_ACCESS_DENIED, FALSE, false)                              \
    X("kernel32.dll", DeleteFileW, ERROR_ACCESS_DENIED, FALSE, false)                              \
    X("kernel32.dll", CreateMutexW, ERROR_ACCESS_DENIED, nullptr, false)                           \
    X("kernel32.dll", OpenMutexW, ERROR_ACCESS_DENIED, nullptr, false)                             \
    X("kernel32.dll", CreateEventW, ERROR_NOT_ENOUGH_MEMORY, nullptr, false)                       \
    X("kernel32.dll", WaitForSingleObject, ERROR_INVALID_HANDLE, WAIT_FAILED, false)               \
    X("kernel32.dll", WaitNamedPipeW, ERROR_FILE_NOT_FOUND, FALSE, false)                          \
    X("kernel32.dll", SetNamedPipeHandleState, ERROR_ACCESS_DENIED, FALSE, false)                  \
    X("kernel32.dll", TransactNamedPipe, ERROR_BROKEN_PIPE, FALSE, false)                          \
    X("kernel32.dll", GetOverlappedResult, ERROR_INVALID_HANDLE, FALSE, false)                     \
    X("kernel32.dll", CancelIoEx, ERROR_NOT_FOUND, FALSE, false)                                   \
    X("kernel32.dll", LoadLibraryExW, ERROR_MOD_NOT_FOUND, nullptr, false)                         \
    X("kernel32.dll", GetSystemDirectoryW, ERROR_NOT_ENOUGH_MEMORY, 0u, false)                     \
    X("kernel32.dll", MultiByteToWideChar, ERROR_NO_UNICODE_TRANSLATION, 0, false)                 \
    X("kernel32.dll", FormatMessageW, ERROR_NOT_ENOUGH_MEMORY, 0u, false)                          \
    X("kernel32.dll", CreateToolhelp32Snapshot, ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE,     \
      false)                                                                                       \
    X("kernel32.dll", Process32FirstW, ERROR_NO_MORE_FILES, FALSE, false)                          \
    X("kernel32.dll", Process32NextW, ERROR_NO_MORE_FILES, FALSE, false)                           \
    X("ole32.dll", CoInitialize, E_OUTOFMEMORY, static_cast<HRESULT>(error), false)                \
    X("ole32.dll", CoCreateInstance, REGDB_E_CLASSNOTREG, static_cast<HRESULT>(error), false)      \
    X("ole32.dll", CreateStreamOnHGlobal, E_OUTOFMEMORY, static_cast<HRESULT>(error), false)       \
    X("oleaut32.dll", SysAllocStringLen, ERROR_OUTOFMEMORY, nullptr, false)                        \
    X("shell32.dll", SHGetFolderPathW, E_ACCESSDENIED, static_cast<HRESULT>(error), false)         \
    X("shell32.dll", SetCurrentProcessExplicitAppUserModelID, E_FAIL, static_cast<HRESULT>(error), \
      false)                                                                                       \
    X("imagehlp.dll", ImageEnumerateCertificates, ERROR_INVALID_PARAMETER, FALSE, false)           \
    X("imagehlp.dll", ImageGetCertificateHeader, ERROR_INVALID_PARAMETER, FALSE, false)            \
    X("imagehlp.dll", ImageGetCertificateData, ERROR_INSUFFICIENT_BUFFER, FALSE, false)            \
    X("crypt32.dll", CertGetNameStringA, static_cast<DWORD>(CRYPT_E_NOT_FOUND), 1u, false)         \
    X("wintrust.dll", WinVerifyTrust, static_cast<DWORD>(TRUST_E_NOSIGNATURE),                     \
      static_cast<LONG>(error), false)

// One stand-in per function: counts the call and fails it when it is the chosen one.
template <typename Tag, typename Function> struct THook;
template <typename Tag, typename R, typename... A> struct THook<Tag, R(WINAPI*)(A...)> {
    static inline R(WINAPI* original)(A...) = nullptr;

    // Runs in place of the real function, so it must not allocate or call another hooked function
    // itself: that would add calls which the code under test never made.
    static R WINAPI Call(A... arguments) {
        if (!CountCall(Tag::kName, Tag::kError, Tag::kCanFailAfterRunning)) {
            return original(arguments...);
        }
        // Needs both the fault's wish and the function's ability. A function that cannot fail
        // after running fails without running, even when the fault asks for the other.
        if (Tag::kCanFailAfterRunning && gFault.afterRunning) {
            original(arguments...);
        }
        // The error goes out both ways: as the thread's last error and, for functions that return
        // an HRESULT or a status, as the result that Failure builds from it.
        const DWORD error = ErrorFor(Tag::kError);
        SetLastError(error);
        return Tag::Failure(error);
    }
};

// Makes a tag and a hook type from each row of the list. The failure value is wrapped in a
// function because some rows compute it from `error`; the rows with a fixed value leave the
// parameter unused.
#define WREN_FAULT_HOOK(dll, function, usualError, failure, canFailAfterRunning)                   \
    struct function##Tag {                                                                         \
        static constexpr const char* kName = #function;                                            \
        static constexpr DWORD kError = usualError;                                                \
        static constexpr bool kCanFailAfterRunning = canFailAfterRunning;                          \
        static auto Failure([[maybe_unused]] DWORD error) { return failure; }                      \
    };                                                                                             \
    using function##Hook = THook<function##Tag, decltype(&::function)>;
// The declarations' own attributes (a format check, say) do not belong to the pointer type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
WREN_FAULT_FUNCTIONS(WREN_FAULT_HOOK)
#pragma GCC diagnostic pop
#undef WREN_FAULT_HOOK

struct THookEntry {
    const char* dll;
    const char* function;
    void* standIn;
    void** original;
};

// Casts to untyped pointers let hooks of different signatures share one table.
#define WREN_FAULT_ENTRY(dll, function, usualError, failure, canFailAfterRunning)                  \
    {dll, #function, reinterpret_cast<void*>(&function##Hook::Call),                               \
     reinterpret_cast<void**>(&function##Hook::original)},
// PatchImportTable reads this table while gInstalled is initialised, so it has to stay defined
// above gInstalled: variables in one source file are initialised in the order of their
// definitions.
const THookEntry kHooks[] = {WREN_FAULT_FUNCTIONS(WREN_FAULT_ENTRY)};
#undef WREN_FAULT_ENTRY

const THookEntry* FindHook(const char* function) {
    for (const THookEntry& hook : kHooks) {
        if (std::strcmp(hook.function, function) == 0) {
            return &hook;
        }
    }
    return nullptr;
}

// The signed-message verification, by hand: it may fail after running (the system may hand back
// the signer's certificate and still report a failure), and the certificates it hands out are
// counted until CertFreeCertificateContext frees them.
decltype(&CryptVerifyMessageSignature) gVerifyMessage = nullptr;
decltype(&CertFreeCertificateContext) gFreeCertificate = nullptr;

BOOL WINAPI VerifyMessageStandIn(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob,
                                 DWORD blobLength, BYTE* decoded, DWORD* decodedLength,
                                 PCCERT_CONTEXT* signer) {
    constexpr DWORD kUsual = static_cast<DWORD>(NTE_BAD_SIGNATURE);
    const bool fail = CountCall("CryptVerifyMessageSignature", kUsual, true);
    // A plain failure leaves the outputs untouched. With afterRunning the real verification goes
    // ahead below and only its result is replaced.
    if (fail && !gFault.afterRunning) {
        SetLastError(ErrorFor(kUsual));
        return FALSE;
    }
    const BOOL verified =
        gVerifyMessage(para, index, blob, blobLength, decoded, decodedLength, signer);
    // Kept at once and put back at the end, so that the caller sees the error of the verification
    // and not one from the steps between.
    const DWORD error = GetLastError();
    // Counts by what the caller received, not by the result: a certificate handed out along with a
    // failure has to be freed as well.
    if (signer != nullptr && *signer != nullptr && gCountingThread.load() == GetCurrentThreadId()) {
        ++gCertificates;
    }
    SetLastError(fail ? ErrorFor(kUsual) : error);
    return fail ? FALSE : verified;
}

// Keeps the balance only. It does not go through CountCall, so a release has no number and cannot
// be chosen to fail.
BOOL WINAPI FreeCertificateStandIn(PCCERT_CONTEXT certificate) {
    if (certificate != nullptr && gCountingThread.load() == GetCurrentThreadId()) {
        --gCertificates;
    }
    return gFreeCertificate(certificate);
}

// Process creation, by hand: the ids of the processes it starts are kept, so that whoever
// counted the calls can wait for the processes they started.
decltype(&CreateProcessW) gCreateProcess = nullptr;

BOOL WINAPI CreateProcessStandIn(LPCWSTR application, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                 LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION information) {
    // The chosen call starts no process, so it adds no id to the list.
    if (CountCall("CreateProcessW", ERROR_NOT_ENOUGH_MEMORY, false)) {
        SetLastError(ErrorFor(ERROR_NOT_ENOUGH_MEMORY));
        return FALSE;
    }
    const BOOL created =
        gCreateProcess(application, commandLine, processAttributes, threadAttributes, inherit,
                       flags, environment, folder, startup, information);
    if (created && gCountingThread.load() == GetCurrentThreadId() && gStartedCount < kMaxStarted) {
        gStarted[gStartedCount++] = information->dwProcessId;
    }
    return created;
}

// GetProcAddress: counted and failed like the others; a function it binds that has a stand-in
// is handed out as the stand-in, so that calls through the binding are counted too.
FARPROC(WINAPI* gGetProcAddress)(HMODULE, LPCSTR) = nullptr;

FARPROC WINAPI GetProcAddressStandIn(HMODULE module, LPCSTR name) {
    if (CountCall("GetProcAddress", ERROR_PROC_NOT_FOUND, false)) {
        SetLastError(ErrorFor(ERROR_PROC_NOT_FOUND));
        return nullptr;
    }
    const FARPROC function = gGetProcAddress(module, name);
    // A value up to 0xFFFF is an ordinal and not a pointer to text, so it must not reach strcmp: a
    // lookup of ordinal 17 passes the number 17 as `name`.
    const bool byOrdinal = reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF;
    if (byOrdinal || function == nullptr) {
        return function;
    }
    if (std::strcmp(name, "CryptVerifyMessageSignature") == 0) {
        gVerifyMessage = reinterpret_cast<decltype(gVerifyMessage)>(function);
        return reinterpret_cast<FARPROC>(&VerifyMessageStandIn);
    }
    if (std::strcmp(name, "CertFreeCertificateContext") == 0) {
        gFreeCertificate = reinterpret_cast<decltype(gFreeCertificate)>(function);
        return reinterpret_cast<FARPROC>(&FreeCertificateStandIn);
    }
    const THookEntry* hook = FindHook(name);
    if (hook == nullptr) {
        return function;
    }
    *hook->original = reinterpret_cast<void*>(function);
    return reinterpret_cast<FARPROC>(hook->standIn);
}

// Points every import of this program that has a stand-in at it.
void PatchImportTable() {
    // The module of the program itself. The offsets in its headers count from this address.
    auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The list of imported DLLs has no count; a descriptor whose Name is 0 ends it.
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        // Two parallel arrays describe a DLL's imports. The loader has overwritten the one at
        // FirstThunk with addresses, so the names come from the one at OriginalFirstThunk where
        // there is one.
        auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk));
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            // An import by ordinal carries no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const char* function =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name;
            void* standIn = nullptr;
            // In each branch the slot's present address is saved before the slot is overwritten
            // below; afterwards the table no longer holds it.
            if (std::strcmp(function, "GetProcAddress") == 0) {
                gGetProcAddress = reinterpret_cast<decltype(gGetProcAddress)>(slot->u1.Function);
                standIn = reinterpret_cast<void*>(&GetProcAddressStandIn);
            } else if (std::strcmp(function, "CreateProcessW") == 0) {
                gCreateProcess = reinterpret_cast<decltype(gCreateProcess)>(slot->u1.Function);
                standIn = reinterpret_cast<void*>(&CreateProcessStandIn);
            } else if (const THookEntry* hook = FindHook(function)) {
                *hook->original = reinterpret_cast<void*>(slot->u1.Function);
                standIn = hook->standIn;
            } else {
                continue;
            }
            // The page of the slot may be read-only, so it is made writable for the one store and
            // then given its former protection back.
            DWORD protection = 0;
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE,
                           &protection);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(standIn);
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
        }
    }
}

// Before main: the code under test must find the stand-ins when it first binds a function.
const bool gInstalled = (PatchImportTable(), true);

// Kept in every program that links this, for the binary checks to find.
[[gnu::used]] const char* const gMarker = kFaultInjectionMarker;

} // namespace

// The thread id is stored last: counting starts only when the fault is in place and the counters
// are at zero.
TFaultScope::TFaultScope(TFault fault) {
    gFault = fault;
    gCalls = 0;
    gFailed = false;
    gOutstanding = 0;
    gCertificates = 0;
    gStartedCount = 0;
    gCountingThread = GetCurrentThreadId();
}

// Ends the counting but leaves the import table patched and the counters as they are.
TFaultScope::~TFaultScope() {
    gCountingThread = 0;
}

// The list is built uncounted, but a counting thread that frees it inside the scope still lowers
// gOutstanding. Outstanding() is therefore to be read first.
std::vector<TCall> TFaultScope::Calls() const {
    const DWORD counting = gCountingThread.exchange(0); // building the list must not count
    std::vector<TCall> calls;
    // gCalls can exceed the table, so both limits apply.
    for (int i = 0; i < gCalls && i < kMaxNamedCalls; ++i) {
        calls.push_back(
            {gNamedCalls[i].function, gNamedCalls[i].error, gNamedCalls[i].canFailAfterRunning});
    }
    // Counting resumes with the next number, as if the pause had not been.
    gCountingThread = counting;
    return calls;
}

bool TFaultScope::Failed() const {
    return gFailed;
}

// Can be negative: two blocks allocated and freed in the scope, and an older one freed there, give
// 2 - 3 = -1.
long TFaultScope::Outstanding() const {
    return gOutstanding;
}

long TFaultScope::CertificatesHeld() const {
    return gCertificates;
}

// Copies the ids with counting paused, as Calls() does, since the vector allocates.
std::vector<DWORD> TFaultScope::StartedProcesses() const {
    const DWORD counting = gCountingThread.exchange(0);
    std::vector<DWORD> started(gStarted, gStarted + gStartedCount);
    gCountingThread = counting;
    return started;
}

namespace {

// For the operators below, which must ask whether to keep the balance without taking a number as
// CountCall does.
bool CountingHere() {
    return gCountingThread.load() == GetCurrentThreadId();
}

} // namespace

} // namespace wrenfault

// Allocations of the counting thread are counted and can fail as memory runs out.
void* operator new(std::size_t size) {
    // Fails before malloc runs, so a refused allocation leaves nothing to free and the balance
    // unchanged.
    if (wrenfault::CountCall("operator new", ERROR_NOT_ENOUGH_MEMORY, false)) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory here; operator new owes
    // even a request of size 0 a pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        wrenfault::gOutstanding += wrenfault::CountingHere() ? 1 : 0;
        return memory;
    }
    throw std::bad_alloc();
}

// Goes through the single form, so an array takes one number and appears as "operator new" in the
// list.
void* operator new[](std::size_t size) {
    return operator new(size);
}

// Shares the numbering with the throwing form; the chosen failure arrives as null instead of an
// exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}

// Deleting null changes no balance, just as no allocation stands behind it. The other forms end
// here, so each block is subtracted once.
void operator delete(void* memory) noexcept {
    if (memory != nullptr) {
        wrenfault::gOutstanding -= wrenfault::CountingHere() ? 1 : 0;
        std::free(memory);
    }
}

void operator delete[](void* memory) noexcept {
    operator delete(memory);
}

// The size is not needed, since free finds the block by its address.
void operator delete(void* memory, std::size_t) noexcept {
    operator delete(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    operator delete(memory);
}
