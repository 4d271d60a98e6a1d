/*
 * Keeps one process-wide table of the runtime's exports and routes the host's engine calls through
 * it. BindCefExports only fills a candidate table; nothing takes effect until UseCefApi copies one
 * into g_api, and UnbindCefApi blanks it again. The wrappers that need an export test its slot
 * first and put what the engine returns into an owner. Calls in the other direction arrive in
 * ExecuteCallback, which takes over the engine's references, runs the derived Execute and
 * translates its outcome back to C.
 */
#include "CefRuntime.h"

namespace {

TCefApiTable g_api;

template <typename TFn>
void BindExport(HMODULE module, const char* name, TFn& slot, TCefExportBinding& binding) {
    // The name pointer itself is stored, so it must outlive the binding, as the string literals
    // passed here do.
    slot = reinterpret_cast<TFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    (slot != nullptr ? binding.bound : binding.missing).push_back(name);
}

// Releases the engine's references to the arguments of one V8 handler call when it ends.
class TArgumentRefs {
  public:
    TArgumentRefs(cef_v8_value_t* const* values, size_t count) : values_(values), count_(count) {}
    TArgumentRefs(const TArgumentRefs&) = delete;
    TArgumentRefs& operator=(const TArgumentRefs&) = delete;
    ~TArgumentRefs() {
        for (size_t i = 0; i < count_; ++i) {
            // Adopt adds no reference, so the reset gives back exactly the one the engine passed;
            // a null entry is skipped.
            TCefRef<cef_v8_value_t>::Adopt(values_[i]).reset();
        }
    }

  private:
    cef_v8_value_t* const* values_;
    size_t count_;
};

} // namespace

const TCefApiTable& CefApi() {
    return g_api;
}

TCefExportBinding BindCefExports(HMODULE module) {
    TCefExportBinding binding;
    TCefApiTable& api = binding.api;
    BindExport(module, "cef_api_hash", api.api_hash, binding);
    BindExport(module, "cef_execute_process", api.execute_process, binding);
    BindExport(module, "cef_register_extension", api.register_extension, binding);
    BindExport(module, "cef_process_message_create", api.process_message_create, binding);
    BindExport(module, "cef_v8_context_get_current_context", api.v8_context_get_current_context,
               binding);
    BindExport(module, "cef_string_utf16_set", api.string_utf16_set, binding);
    BindExport(module, "cef_string_utf16_clear", api.string_utf16_clear, binding);
    BindExport(module, "cef_string_userfree_utf16_free", api.string_userfree_utf16_free, binding);
    // One missing export blanks the whole table: with 7 of 8 found, api is all null, while bound
    // and missing still list the names for the caller.
    if (!binding.Complete()) {
        binding.api = TCefApiTable{};
    }
    return binding;
}

void UseCefApi(const TCefApiTable& api) {
    g_api = api;
}

void UnbindCefApi() {
    g_api = TCefApiTable{};
}

TCefUserFreeString::~TCefUserFreeString() {
    if (str_ != nullptr && g_api.string_userfree_utf16_free != nullptr) {
        g_api.string_userfree_utf16_free(str_);
    }
}

std::wstring TCefUserFreeString::Text() const {
    return CefStringText(str_);
}

TCefRef<cef_process_message_t> CefProcessMessageCreate(std::wstring_view name) {
    if (g_api.process_message_create == nullptr) {
        return nullptr;
    }
    const cef_string_t cefName = CefStringBorrow(name);
    return TCefRef<cef_process_message_t>::Adopt(g_api.process_message_create(&cefName));
}

TCefRef<cef_v8_context_t> CefV8ContextGetCurrentContext() {
    if (g_api.v8_context_get_current_context == nullptr) {
        return nullptr;
    }
    return TCefRef<cef_v8_context_t>::Adopt(g_api.v8_context_get_current_context());
}

bool CefAddCustomScheme(cef_scheme_registrar_t* registrar, std::wstring_view name, int options) {
    if (registrar == nullptr || registrar->add_custom_scheme == nullptr) {
        return false;
    }
    const cef_string_t cefName = CefStringBorrow(name);
    return registrar->add_custom_scheme(registrar, &cefName, options) != 0;
}

TCefv8HandlerOwn::TCefv8HandlerOwn() {
    Struct()->execute = &ExecuteCallback;
}

int WREN_CEF_CALLBACK TCefv8HandlerOwn::ExecuteCallback(
    cef_v8_handler_t* self, const cef_string_t* name, cef_v8_value_t* object, size_t argumentsCount,
    cef_v8_value_t* const* arguments, cef_v8_value_t** retval, cef_string_t* exception) {
    // Both owners stand before the try block, so the references are given back on each way out:
    // handled, not handled or thrown.
    const TCefRef<cef_v8_value_t> objectRef = TCefRef<cef_v8_value_t>::Adopt(object);
    const TArgumentRefs argumentRefs(arguments, argumentsCount);
    try {
        TCefRef<cef_v8_value_t> result;
        std::wstring exceptionText;
        const std::span<cef_v8_value_t* const> argumentSpan(arguments, argumentsCount);
        if (!FromStruct<TCefv8HandlerOwn>(self)->Execute(CefStringText(name), object, argumentSpan,
                                                         result, exceptionText)) {
            return 0;
        }
        // The last argument, 1, makes the engine copy the characters, which it needs because
        // exceptionText dies with this block.
        if (!exceptionText.empty() && exception != nullptr && g_api.string_utf16_set != nullptr) {
            g_api.string_utf16_set(reinterpret_cast<const char16_t*>(exceptionText.data()),
                                   exceptionText.size(), exception, 1);
        }
        // release() passes the reference to the engine; with get() instead, result's destructor
        // would drop it as the block ends.
        if (result && retval != nullptr) {
            *retval = result.release();
        }
        return 1;
    } catch (...) {
        // Nothing may unwind into the engine's frames.
        return 0;
    }
}
