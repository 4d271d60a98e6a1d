#pragma once
// The host's thin layer over the engine's C API (CefCapi.h): the table of exports bound when the
// runtime is loaded, owners for engine references and userfree strings, string helpers, and
// the base class of objects that the host implements for the engine.
//
// Ownership rules, as the code around the engine uses them:
//  - a reference that the engine hands us (a returned object, a callback argument) is adopted
//    by a TCefRef on the line that receives it: TCefRef<T>::Adopt(ptr);
//  - handlers that the application object calls get borrowed pointers: the application object
//    owns the callback's references for the duration of the call. A handler that wants to keep
//    an object takes its own reference with TCefRef<T>::Share(ptr);
//  - an argument that the engine consumes (a message for send_process_message, a handler for
//    cef_register_extension) is given away with `release()` of an owner;
//  - a userfree string is adopted by TCefUserFreeString.

#include "CefCapi.h"

#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the engine's strings are UTF-16");

// ---- the runtime's exports ------------------------------------------------------------------

// Pointers to the runtime's exports. All are null until StartSubProcess has loaded the runtime
// and bound every one of them; they stay null in the browser process.
struct TCefApiTable {
    cef_api_hash_fn api_hash = nullptr;
    cef_execute_process_fn execute_process = nullptr;
    cef_register_extension_fn register_extension = nullptr;
    cef_process_message_create_fn process_message_create = nullptr;
    cef_v8_context_get_current_context_fn v8_context_get_current_context = nullptr;
    cef_string_utf16_set_fn string_utf16_set = nullptr;
    cef_string_utf16_clear_fn string_utf16_clear = nullptr;
    cef_string_userfree_utf16_free_fn string_userfree_utf16_free = nullptr;
};

// The bound exports (read-only for everyone but the application object).
const TCefApiTable& CefApi();

// Every export the host binds, found or not.
struct TCefExportBinding {
    TCefApiTable api;                 // complete only when nothing is missing
    std::vector<const char*> bound;   // names found, in binding order
    std::vector<const char*> missing; // names not found, in binding order
    bool Complete() const { return missing.empty(); }
};

// Looks up every export the host binds in `module`, also after a missing one.
TCefExportBinding BindCefExports(HMODULE module);

// Makes a complete table the bound exports; UnbindCefApi empties them again.
void UseCefApi(const TCefApiTable& api);
void UnbindCefApi();

// ---- owners ---------------------------------------------------------------------------------

// Owner of one reference to an engine object (any struct that begins with `base`).
template <typename T> class TCefRef {
  public:
    TCefRef() = default;
    TCefRef(std::nullptr_t) {}

    // Takes over a reference the caller already owns (no add_ref): objects returned by the
    // engine and callback arguments.
    static TCefRef Adopt(T* ptr) {
        TCefRef result;
        result.ptr_ = ptr;
        return result;
    }
    // Takes a reference of its own to a borrowed pointer.
    static TCefRef Share(T* ptr) {
        if (ptr) {
            Base(ptr)->add_ref(Base(ptr));
        }
        return Adopt(ptr);
    }

    TCefRef(const TCefRef& other) : ptr_(Share(other.ptr_).release()) {}
    TCefRef(TCefRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    TCefRef& operator=(TCefRef other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~TCefRef() { reset(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Hands the reference away, e.g. to an engine call that consumes it.
    T* release() { return std::exchange(ptr_, nullptr); }
    void reset() {
        if (T* old = std::exchange(ptr_, nullptr)) {
            Base(old)->release(Base(old));
        }
    }

  private:
    static cef_base_ref_counted_t* Base(T* ptr) {
        return reinterpret_cast<cef_base_ref_counted_t*>(ptr);
    }
    T* ptr_ = nullptr;
};

// Owner of a userfree string returned by the engine (NULL stands for the empty string); frees
// it with the runtime's own cef_string_userfree_utf16_free.
class TCefUserFreeString {
  public:
    explicit TCefUserFreeString(cef_string_userfree_t str = nullptr) : str_(str) {}
    TCefUserFreeString(const TCefUserFreeString&) = delete;
    TCefUserFreeString& operator=(const TCefUserFreeString&) = delete;
    TCefUserFreeString(TCefUserFreeString&& other) noexcept
        : str_(std::exchange(other.str_, nullptr)) {}
    TCefUserFreeString& operator=(TCefUserFreeString&& other) noexcept {
        std::swap(str_, other.str_);
        return *this;
    }
    ~TCefUserFreeString();

    cef_string_userfree_t get() const { return str_; }
    // The text; empty for NULL.
    std::wstring Text() const;

  private:
    cef_string_userfree_t str_ = nullptr;
};

// ---- strings --------------------------------------------------------------------------------

// A cef_string_t that borrows `text` (no destructor) for an argument that the engine copies;
// `text` must outlive the call.
inline cef_string_t CefStringBorrow(std::wstring_view text) {
    cef_string_t result{};
    result.str = const_cast<char16_t*>(reinterpret_cast<const char16_t*>(text.data()));
    result.length = text.size();
    result.dtor = nullptr;
    return result;
}

// The text of a string the engine passes in (NULL gives the empty string).
inline std::wstring CefStringText(const cef_string_t* str) {
    if (str == nullptr || str->str == nullptr) {
        return {};
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(str->str), str->length);
}

// ---- engine calls with owners ----------------------------------------------------------------

// cef_process_message_create; a null owner while the runtime is not loaded.
TCefRef<cef_process_message_t> CefProcessMessageCreate(std::wstring_view name);

// cef_v8_context_get_current_context; a null owner while the runtime is not loaded or no
// context is entered.
TCefRef<cef_v8_context_t> CefV8ContextGetCurrentContext();

// add_custom_scheme of a registrar that the engine lent to a callback: registers `name` with
// `options` (cef_scheme_options_t bits). False when the engine refuses it.
bool CefAddCustomScheme(cef_scheme_registrar_t* registrar, std::wstring_view name, int options);

// cef_register_extension, effective only when the runtime is loaded in a renderer child and
// name and code are both non-empty; the engine keeps the handler. False when nothing was
// registered. (Defined with the application object, which knows the process kind.)
bool CefRegisterExtension(std::wstring_view name, std::wstring_view code,
                          TCefRef<cef_v8_handler_t> handler);

// ---- objects the host implements ------------------------------------------------------------

// Base of an object the host implements for the engine: owns the C struct (base.size set,
// every slot empty until the derived class fills it) and an atomic reference count that starts
// at 1. The object deletes itself when the count drops to 0. Create with `new` and adopt the
// first reference at once: `auto ref = TCefRef<cef_x_t>::Adopt((new TMine())->Struct());`.
template <typename TStruct> class TCefClientObject {
  public:
    TCefClientObject(const TCefClientObject&) = delete;
    TCefClientObject& operator=(const TCefClientObject&) = delete;

    TStruct* Struct() { return &container_.cstruct; }

    // The object behind a `self` pointer the engine passes back.
    template <typename TDerived> static TDerived* FromStruct(TStruct* self) {
        return static_cast<TDerived*>(reinterpret_cast<Container*>(self)->owner);
    }

  protected:
    TCefClientObject() {
        std::memset(&container_.cstruct, 0, sizeof(TStruct));
        container_.owner = this;
        cef_base_ref_counted_t& base = container_.cstruct.base;
        base.size = sizeof(TStruct);
        base.add_ref = &AddRef;
        base.release = &Release;
        base.has_one_ref = &HasOneRef;
        base.has_at_least_one_ref = &HasAtLeastOneRef;
    }
    virtual ~TCefClientObject() = default;

  private:
    // The C struct comes first so that `self` converts back to the container.
    struct Container {
        TStruct cstruct;
        TCefClientObject* owner;
    };

    static TCefClientObject* Owner(cef_base_ref_counted_t* self) {
        return reinterpret_cast<Container*>(self)->owner;
    }
    static void WREN_CEF_CALLBACK AddRef(cef_base_ref_counted_t* self) {
        Owner(self)->count_.fetch_add(1, std::memory_order_relaxed);
    }
    static int WREN_CEF_CALLBACK Release(cef_base_ref_counted_t* self) {
        TCefClientObject* owner = Owner(self);
        if (owner->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete owner;
            return 1;
        }
        return 0;
    }
    static int WREN_CEF_CALLBACK HasOneRef(cef_base_ref_counted_t* self) {
        return Owner(self)->count_.load(std::memory_order_acquire) == 1;
    }
    static int WREN_CEF_CALLBACK HasAtLeastOneRef(cef_base_ref_counted_t* self) {
        return Owner(self)->count_.load(std::memory_order_acquire) >= 1;
    }

    Container container_;
    std::atomic<int> count_{1};
};

// A V8 handler: derive and override Execute. The engine's references to `object` and to every
// argument are owned by the base class for the duration of the call (the override borrows
// them). An exception escaping Execute is dropped and the call counts as not handled.
class TCefv8HandlerOwn : public TCefClientObject<cef_v8_handler_t> {
  public:
    // Returns true when the call was handled. To return a value, put an owned reference into
    // `retval`; to throw in JavaScript, set `exception` to a non-empty text (both only take
    // effect when the result is true).
    virtual bool Execute(const std::wstring& name, cef_v8_value_t* object,
                         std::span<cef_v8_value_t* const> arguments,
                         TCefRef<cef_v8_value_t>& retval, std::wstring& exception) = 0;

  protected:
    TCefv8HandlerOwn();

  private:
    static int WREN_CEF_CALLBACK ExecuteCallback(cef_v8_handler_t* self, const cef_string_t* name,
                                                 cef_v8_value_t* object, size_t argumentsCount,
                                                 cef_v8_value_t* const* arguments,
                                                 cef_v8_value_t** retval, cef_string_t* exception);
};
