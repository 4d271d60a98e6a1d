/*
 * Describes in plain C the memory shapes through which the host and the engine runtime call each
 * other. Each object is a struct that begins with a base and continues with a table of function
 * pointers. The host fills the tables of the app, render process handler and V8 handler structs,
 * and the runtime calls through them; for browsers, frames, contexts, values, messages and lists
 * it is the other way round. The order of members is therefore the contract, and the compile-time
 * checks at the end compare sizes and chosen offsets with it.
 */
#pragma once
// The engine runtime's C API, as far as the host uses it: our own declarations of the runtime's
// binary interface (engine API version 15101; the layouts are the same for every API version
// from 13300 to 15200). A runtime update touches this file only.
//
// Rules the declarations follow:
//  - every reference-counted struct starts with `base`; every function-pointer member after it
//    is one pointer-sized slot, in the runtime's order, with the CEF_CALLBACK convention
//    (__stdcall on 32-bit Windows, nothing elsewhere);
//  - a scoped struct (the scheme registrar) starts with a base of two words, `size` and `del`, and
//    has no reference count: the runtime owns it, the host borrows it for one callback;
//  - exported functions and the string destructor use the compiler's default (cdecl);
//  - strings are UTF-16; a userfree string is owned by the caller and freed with the runtime's
//    cef_string_userfree_utf16_free; an empty userfree string arrives as NULL;
//  - an object returned by the runtime, or passed into one of our callbacks, carries one
//    reference that the receiver owns; an object passed as an argument to the runtime gives one
//    reference away.
// The exported functions are reached through pointers bound at run time (CefRuntime.h): the
// runtime is loaded with LoadLibraryExW, never linked.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Under __stdcall the called function removes the arguments from the stack. A callback defined
// without this macro would leave the 32-bit stack unbalanced after the call; on 64-bit Windows the
// macro is empty because both sides already agree.
#define WREN_CEF_CALLBACK __stdcall
#else
#define WREN_CEF_CALLBACK
#endif

extern "C" {

// ---- strings --------------------------------------------------------------------------------

typedef struct _cef_string_utf16_t {
    // Not necessarily terminated, so read it together with `length`. On Windows char16_t and
    // wchar_t are both 16 bits wide, which lets the host view its wide strings as this type
    // without converting them.
    char16_t* str;
    size_t length;               // UTF-16 code units; no terminating NUL is promised
    // Frees `str` only, not the struct around it. It has to come from the side that allocated the
    // characters, since the two modules may use different heaps. It carries no WREN_CEF_CALLBACK
    // because it is cdecl.
    void (*dtor)(char16_t* str); // NULL for borrowed data
} cef_string_utf16_t;

// The engine-wide string type is the UTF-16 one. A userfree string is a pointer to the same
// struct, so it can be passed wherever a const cef_string_t* is expected and freed after that
// call.
typedef cef_string_utf16_t cef_string_t;
typedef cef_string_utf16_t* cef_string_userfree_utf16_t;
typedef cef_string_userfree_utf16_t cef_string_userfree_t;

typedef struct _cef_string_utf8_t {
    char* str;
    size_t length;
    void (*dtor)(char* str);
} cef_string_utf8_t;

// A list of strings that the engine owns and fills; the host only ever passes its handle on.
typedef struct _cef_string_list_t* cef_string_list_t;

// ---- plain types ----------------------------------------------------------------------------

typedef struct _cef_main_args_t {
    // The module handle of the running program, not that of the engine library. StartSubProcess
    // fills it from the instance given to the application object.
    HINSTANCE instance;
} cef_main_args_t;

// Names the sender in on_process_message_received and the receiver in send_process_message. A
// renderer that answers the browser process passes PID_BROWSER.
typedef enum {
    PID_BROWSER = 0,
    PID_RENDERER = 1,
} cef_process_id_t;

// The answer of cef_list_value_t::get_type, which tells which typed getter fits an entry.
// VTYPE_NUM_VALUES is the count of the kinds 0 to 8, not a kind of its own.
typedef enum {
    VTYPE_INVALID = 0,
    VTYPE_NULL = 1,
    VTYPE_BOOL = 2,
    VTYPE_INT = 3,
    VTYPE_DOUBLE = 4,
    VTYPE_STRING = 5,
    VTYPE_BINARY = 6,
    VTYPE_DICTIONARY = 7,
    VTYPE_LIST = 8,
    VTYPE_NUM_VALUES = 9,
} cef_value_type_t;

// Single bits that can be combined: READONLY | DONTDELETE is 1 | 4 = 5. In C++ the combined value
// is an int and needs a cast back to this type before it can go to set_value_bykey.
typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 2,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 4,
} cef_v8_propertyattribute_t;

typedef struct _cef_basetime_t {
    int64_t val;
} cef_basetime_t;

// Options of a custom scheme, bit flags (passed as an int).
typedef enum {
    // One bit for each option, so a set of them is a sum: STANDARD, SECURE, CORS_ENABLED and
    // FETCH_ENABLED together are 1 + 8 + 16 + 64 = 89. That sum is the `options` argument of
    // add_custom_scheme.
    CEF_SCHEME_OPTION_NONE = 0,
    CEF_SCHEME_OPTION_STANDARD = 1 << 0,
    CEF_SCHEME_OPTION_LOCAL = 1 << 1,
    CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
    CEF_SCHEME_OPTION_SECURE = 1 << 3,
    CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
    CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
    CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
} cef_scheme_options_t;

// Types the host only passes through as pointers.
typedef struct _cef_command_line_t cef_command_line_t;
// This type does get a body further down. The name is needed here because cef_app_t, declared
// before that body, takes a pointer to it.
typedef struct _cef_scheme_registrar_t cef_scheme_registrar_t;
typedef struct _cef_resource_bundle_handler_t cef_resource_bundle_handler_t;
typedef struct _cef_browser_process_handler_t cef_browser_process_handler_t;
typedef struct _cef_dictionary_value_t cef_dictionary_value_t;
typedef struct _cef_load_handler_t cef_load_handler_t;
typedef struct _cef_v8_exception_t cef_v8_exception_t;
typedef struct _cef_v8_stack_trace_t cef_v8_stack_trace_t;
typedef struct _cef_domnode_t cef_domnode_t;
typedef struct _cef_task_runner_t cef_task_runner_t;
typedef struct _cef_browser_host_t cef_browser_host_t;
typedef struct _cef_string_visitor_t cef_string_visitor_t;
typedef struct _cef_request_t cef_request_t;
typedef struct _cef_domvisitor_t cef_domvisitor_t;
typedef struct _cef_urlrequest_t cef_urlrequest_t;
typedef struct _cef_urlrequest_client_t cef_urlrequest_client_t;
typedef struct _cef_shared_memory_region_t cef_shared_memory_region_t;
typedef struct _cef_value_t cef_value_t;
typedef struct _cef_binary_value_t cef_binary_value_t;
typedef struct _cef_v8_array_buffer_release_callback_t cef_v8_array_buffer_release_callback_t;
typedef struct _cef_v8_accessor_t cef_v8_accessor_t;
typedef struct _cef_v8_interceptor_t cef_v8_interceptor_t;

// The types of this group have bodies below. They are named first because they refer to each
// other: a browser returns frames, and a frame returns its browser.
typedef struct _cef_browser_t cef_browser_t;
typedef struct _cef_frame_t cef_frame_t;
typedef struct _cef_v8_context_t cef_v8_context_t;
typedef struct _cef_v8_value_t cef_v8_value_t;
typedef struct _cef_v8_handler_t cef_v8_handler_t;
typedef struct _cef_process_message_t cef_process_message_t;
typedef struct _cef_list_value_t cef_list_value_t;
typedef struct _cef_render_process_handler_t cef_render_process_handler_t;

// ---- reference counting ---------------------------------------------------------------------

typedef struct _cef_base_ref_counted_t {
    // The host's own objects carry extra members behind the C struct, and those are not counted
    // here. For cef_app_t the value is that of 5 base words and 5 slots: 80 bytes on 64-bit, 40 on
    // 32-bit.
    size_t size; // sizeof the full struct type (not of a larger container)
    // Needed before a pointer is given away that the caller wants to go on using, because the
    // receiver will release one reference. Both sides may call it from different threads, so an
    // implementation has to count atomically.
    void(WREN_CEF_CALLBACK* add_ref)(struct _cef_base_ref_counted_t* self);
    // Gives back one reference. After the call the caller must not touch the pointer, even when
    // the result is 0, unless it holds another reference.
    int(WREN_CEF_CALLBACK* release)(struct _cef_base_ref_counted_t* self); // 1: destroyed
    // The answer is only a snapshot: with a reference held elsewhere, the count can change right
    // after the call.
    int(WREN_CEF_CALLBACK* has_one_ref)(struct _cef_base_ref_counted_t* self);
    int(WREN_CEF_CALLBACK* has_at_least_one_ref)(struct _cef_base_ref_counted_t* self);
} cef_base_ref_counted_t;

// Base of an object that one side owns and the other only borrows: no reference count. The
// owner destroys it (`del`); whoever receives it in a callback uses it during the call only.
typedef struct _cef_base_scoped_t {
    size_t size; // sizeof the full struct type
    // For the owner alone. A host callback that called this on a borrowed registrar would destroy
    // an object the runtime still uses.
    void(WREN_CEF_CALLBACK* del)(struct _cef_base_scoped_t* self);
} cef_base_scoped_t;

// ---- implemented by the host ----------------------------------------------------------------

typedef struct _cef_app_t {
    // The base has to be the first member: the address of the struct is then also the address of
    // its base, which is what add_ref and release take as `self`.
    cef_base_ref_counted_t base;
    // `process_type` is borrowed for the call, while `command_line` arrives with a reference. An
    // implementation that ignores the command line still has to release it, or the object leaks.
    void(WREN_CEF_CALLBACK* on_before_command_line_processing)(struct _cef_app_t* self,
                                                               const cef_string_t* process_type,
                                                               cef_command_line_t* command_line);
    // The registrar has no reference to release, unlike the command line of the slot above.
    // Treating it as counted would call through a slot that its two-word base does not have.
    void(WREN_CEF_CALLBACK* on_register_custom_schemes)(struct _cef_app_t* self,
                                                        cef_scheme_registrar_t* registrar);
    // This slot and the next hold places 3 and 4. Without them get_render_process_handler would
    // move up from slot 5, and the engine would call the wrong function.
    cef_resource_bundle_handler_t*(WREN_CEF_CALLBACK* get_resource_bundle_handler)(
        struct _cef_app_t* self);
    cef_browser_process_handler_t*(WREN_CEF_CALLBACK* get_browser_process_handler)(
        struct _cef_app_t* self);
    // The result carries a reference that the engine releases, so the host adds one for each call.
    // NULL means that there is no render process handler.
    cef_render_process_handler_t*(WREN_CEF_CALLBACK* get_render_process_handler)(
        struct _cef_app_t* self);
} cef_app_t;

// Nine slots, of which the application object fills 1, 5 and 9. The ones between are declared in
// full because they fix the positions of those three.
struct _cef_render_process_handler_t {
    cef_base_ref_counted_t base;
    // Arrives in a renderer before page scripts run, which makes it the point to register V8
    // extensions. There are no arguments and so no references to give back.
    void(WREN_CEF_CALLBACK* on_web_kit_initialized)(struct _cef_render_process_handler_t* self);
    void(WREN_CEF_CALLBACK* on_browser_created)(struct _cef_render_process_handler_t* self,
                                                cef_browser_t* browser,
                                                cef_dictionary_value_t* extra_info);
    void(WREN_CEF_CALLBACK* on_browser_destroyed)(struct _cef_render_process_handler_t* self,
                                                  cef_browser_t* browser);
    cef_load_handler_t*(WREN_CEF_CALLBACK* get_load_handler)(
        struct _cef_render_process_handler_t* self);
    // Browser, frame and context each arrive with one reference, so three releases are due on
    // every path out of the callback. A host that keeps the context for later has to hold a
    // reference of its own.
    void(WREN_CEF_CALLBACK* on_context_created)(struct _cef_render_process_handler_t* self,
                                                cef_browser_t* browser, cef_frame_t* frame,
                                                cef_v8_context_t* context);
    void(WREN_CEF_CALLBACK* on_context_released)(struct _cef_render_process_handler_t* self,
                                                 cef_browser_t* browser, cef_frame_t* frame,
                                                 cef_v8_context_t* context);
    void(WREN_CEF_CALLBACK* on_uncaught_exception)(struct _cef_render_process_handler_t* self,
                                                   cef_browser_t* browser, cef_frame_t* frame,
                                                   cef_v8_context_t* context,
                                                   cef_v8_exception_t* exception,
                                                   cef_v8_stack_trace_t* stackTrace);
    void(WREN_CEF_CALLBACK* on_focused_node_changed)(struct _cef_render_process_handler_t* self,
                                                     cef_browser_t* browser, cef_frame_t* frame,
                                                     cef_domnode_t* node);
    // Nonzero means that the message was handled. Browser, frame and message each bring a
    // reference to release; `source_process` is a plain number.
    int(WREN_CEF_CALLBACK* on_process_message_received)(struct _cef_render_process_handler_t* self,
                                                        cef_browser_t* browser, cef_frame_t* frame,
                                                        cef_process_id_t source_process,
                                                        cef_process_message_t* message);
};

struct _cef_v8_handler_t {
    cef_base_ref_counted_t base;
    // `arguments` points to `argumentsCount` values, and `object` and the array's elements each
    // carry a reference to release. A result goes out through `retval` with a reference for the
    // engine, an error text through `exception`. Nonzero says that the call was handled; the
    // function name allows one handler to serve several functions.
    int(WREN_CEF_CALLBACK* execute)(struct _cef_v8_handler_t* self, const cef_string_t* name,
                                    cef_v8_value_t* object, size_t argumentsCount,
                                    cef_v8_value_t* const* arguments, cef_v8_value_t** retval,
                                    cef_string_t* exception);
};

// ---- provided by the runtime ----------------------------------------------------------------

// Handed to cef_app_t::on_register_custom_schemes, for that call only. add_custom_scheme gives 0
// when the runtime refuses the scheme.
struct _cef_scheme_registrar_t {
    // The two-word base puts the next member at word 2. With the five-word counted base it would
    // lie at word 5, and the host would read past the end of the struct.
    cef_base_scoped_t base;
    // `options` is an int, so flags of cef_scheme_options_t can be combined without a cast. The
    // name is borrowed and may be released once the call returns.
    int(WREN_CEF_CALLBACK* add_custom_scheme)(struct _cef_scheme_registrar_t* self,
                                              const cef_string_t* scheme_name, int options);
};

// The longest table here, with 52 slots after the base: 57 words, or 456 bytes on 64-bit. A slot
// left out near the top shifts the later ones, and calls then land in a neighbour that may take
// other arguments.
struct _cef_v8_value_t {
    cef_base_ref_counted_t base;
    // V8 values belong to the thread and context they came from. Ask this first about a value that
    // has been kept beyond the callback that delivered it.
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_undefined)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_null)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_bool)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_int)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_uint)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_double)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_date)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_string)(struct _cef_v8_value_t* self);
    // Arrays and functions are objects in JavaScript too, so this test does not tell a plain
    // object apart. Test is_array and is_function first when the difference matters.
    int(WREN_CEF_CALLBACK* is_object)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_array)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_array_buffer)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_function)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_promise)(struct _cef_v8_value_t* self);
    // `that` gives a reference away even for a mere comparison. A caller that still needs the
    // value adds a reference before the call; `self` is not consumed.
    int(WREN_CEF_CALLBACK* is_same)(struct _cef_v8_value_t* self, struct _cef_v8_value_t* that);
    int(WREN_CEF_CALLBACK* get_bool_value)(struct _cef_v8_value_t* self);
    // The return value has no room for an error, so test with is_int before reading. The types are
    // of fixed width here to match the runtime, and the unsigned getter follows separately.
    int32_t(WREN_CEF_CALLBACK* get_int_value)(struct _cef_v8_value_t* self);
    uint32_t(WREN_CEF_CALLBACK* get_uint_value)(struct _cef_v8_value_t* self);
    double(WREN_CEF_CALLBACK* get_double_value)(struct _cef_v8_value_t* self);
    cef_basetime_t(WREN_CEF_CALLBACK* get_date_value)(struct _cef_v8_value_t* self);
    // Copy the text and then free the result with cef_string_userfree_utf16_free. NULL also stands
    // for an empty string, so it is not proof of an error.
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_string_value)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* is_user_created)(struct _cef_v8_value_t* self);
    // Property access and function calls can run script that throws. The exception is then kept
    // with the value it was called on until clear_exception, and the rethrow setting decides
    // whether it also travels on to the calling script.
    int(WREN_CEF_CALLBACK* has_exception)(struct _cef_v8_value_t* self);
    cef_v8_exception_t*(WREN_CEF_CALLBACK* get_exception)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* clear_exception)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* will_rethrow_exceptions)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* set_rethrow_exceptions)(struct _cef_v8_value_t* self, int rethrow);
    // C has no overloading, so access by name and access by position are separate slots. They
    // alternate from here on, and swapping a pair would pass an integer where the engine expects a
    // string pointer.
    int(WREN_CEF_CALLBACK* has_value_bykey)(struct _cef_v8_value_t* self, const cef_string_t* key);
    int(WREN_CEF_CALLBACK* has_value_byindex)(struct _cef_v8_value_t* self, int index);
    int(WREN_CEF_CALLBACK* delete_value_bykey)(struct _cef_v8_value_t* self,
                                               const cef_string_t* key);
    int(WREN_CEF_CALLBACK* delete_value_byindex)(struct _cef_v8_value_t* self, int index);
    // A new reference comes back, to be released after use. The key is borrowed. Walking a path
    // such as a.b therefore yields two values to release, one for `a` and one for `b`.
    struct _cef_v8_value_t*(WREN_CEF_CALLBACK* get_value_bykey)(struct _cef_v8_value_t* self,
                                                                const cef_string_t* key);
    struct _cef_v8_value_t*(WREN_CEF_CALLBACK* get_value_byindex)(struct _cef_v8_value_t* self,
                                                                  int index);
    // `value` gives its reference away, whether or not the call succeeds, while the key is only
    // borrowed. A caller that wants to use the value afterwards adds a reference first.
    int(WREN_CEF_CALLBACK* set_value_bykey)(struct _cef_v8_value_t* self, const cef_string_t* key,
                                            struct _cef_v8_value_t* value,
                                            cef_v8_propertyattribute_t attribute);
    int(WREN_CEF_CALLBACK* set_value_byindex)(struct _cef_v8_value_t* self, int index,
                                              struct _cef_v8_value_t* value);
    int(WREN_CEF_CALLBACK* set_value_byaccessor)(struct _cef_v8_value_t* self,
                                                 const cef_string_t* key,
                                                 cef_v8_propertyattribute_t attribute);
    // The caller supplies the list and the engine puts the property names into it. The int reports
    // success, not the number of names.
    int(WREN_CEF_CALLBACK* get_keys)(struct _cef_v8_value_t* self, cef_string_list_t keys);
    // Takes any counted object through its base, which works because `base` is the first member.
    // The engine keeps the reference it receives, so the data can outlive the host's own pointer.
    int(WREN_CEF_CALLBACK* set_user_data)(struct _cef_v8_value_t* self,
                                          cef_base_ref_counted_t* user_data);
    // Returns the base with a reference to release. The type is lost on the way, so the host has
    // to know which kind of object it stored before casting back.
    cef_base_ref_counted_t*(WREN_CEF_CALLBACK* get_user_data)(struct _cef_v8_value_t* self);
    int(WREN_CEF_CALLBACK* get_externally_allocated_memory)(struct _cef_v8_value_t* self);
    // The argument is a signed change, not a total: a buffer of 4096 bytes is reported as +4096
    // when attached and as -4096 when freed. V8 uses the sum to judge when collecting garbage is
    // worthwhile.
    int(WREN_CEF_CALLBACK* adjust_externally_allocated_memory)(struct _cef_v8_value_t* self,
                                                               int change_in_bytes);
    int(WREN_CEF_CALLBACK* get_array_length)(struct _cef_v8_value_t* self);
    cef_v8_array_buffer_release_callback_t*(WREN_CEF_CALLBACK* get_array_buffer_release_callback)(
        struct _cef_v8_value_t* self);
    // Detaches the buffer from its memory. Pointers taken earlier from get_array_buffer_data must
    // not be used through this value afterwards.
    int(WREN_CEF_CALLBACK* neuter_array_buffer)(struct _cef_v8_value_t* self);
    size_t(WREN_CEF_CALLBACK* get_array_buffer_byte_length)(struct _cef_v8_value_t* self);
    // A raw address without a reference: it is usable only while the buffer lives and stays
    // attached. The number of bytes behind it comes from get_array_buffer_byte_length.
    void*(WREN_CEF_CALLBACK* get_array_buffer_data)(struct _cef_v8_value_t* self);
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_function_name)(struct _cef_v8_value_t* self);
    cef_v8_handler_t*(WREN_CEF_CALLBACK* get_function_handler)(struct _cef_v8_value_t* self);
    // `object` becomes `this` in the called function, and NULL selects the global object. It and
    // the array's elements give their references away, while the array itself stays the caller's.
    // NULL comes back when the call fails or the script throws, so test the result before using
    // it.
    struct _cef_v8_value_t*(WREN_CEF_CALLBACK* execute_function)(
        struct _cef_v8_value_t* self, struct _cef_v8_value_t* object, size_t argumentsCount,
        struct _cef_v8_value_t* const* arguments);
    // Runs the function in the context given instead of the current one, for calls made from
    // outside a V8 callback. The context gives one reference away as well.
    struct _cef_v8_value_t*(WREN_CEF_CALLBACK* execute_function_with_context)(
        struct _cef_v8_value_t* self, cef_v8_context_t* context, struct _cef_v8_value_t* object,
        size_t argumentsCount, struct _cef_v8_value_t* const* arguments);
    // Consumes the reference of `arg`. Its counterpart below takes only a borrowed text, so there
    // is no object to give away when rejecting.
    int(WREN_CEF_CALLBACK* resolve_promise)(struct _cef_v8_value_t* self,
                                            struct _cef_v8_value_t* arg);
    int(WREN_CEF_CALLBACK* reject_promise)(struct _cef_v8_value_t* self,
                                           const cef_string_t* errorMsg);
};

// One JavaScript environment, with its own global object. A frame gets a new one when it
// navigates, so a kept context can outlive the page it came from; is_valid tells.
struct _cef_v8_context_t {
    cef_base_ref_counted_t base;
    cef_task_runner_t*(WREN_CEF_CALLBACK* get_task_runner)(struct _cef_v8_context_t* self);
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_v8_context_t* self);
    // This getter and the two after it each return a new reference. Asking twice yields two
    // references to release, even though both lead to the same object.
    cef_browser_t*(WREN_CEF_CALLBACK* get_browser)(struct _cef_v8_context_t* self);
    cef_frame_t*(WREN_CEF_CALLBACK* get_frame)(struct _cef_v8_context_t* self);
    cef_v8_value_t*(WREN_CEF_CALLBACK* get_global)(struct _cef_v8_context_t* self);
    // Each successful enter needs a matching exit in the same scope, also on error paths;
    // otherwise later script runs in the wrong context. Creating objects or arrays outside a V8
    // callback requires an entered context.
    int(WREN_CEF_CALLBACK* enter)(struct _cef_v8_context_t* self);
    int(WREN_CEF_CALLBACK* exit)(struct _cef_v8_context_t* self);
    int(WREN_CEF_CALLBACK* is_same)(struct _cef_v8_context_t* self, struct _cef_v8_context_t* that);
    // Success fills `retval` and failure fills `exception`, and whichever object arrives is the
    // caller's to release. Both pointers should start as NULL so that the unfilled one can be
    // recognised. `script_url` and `start_line` only serve error reports.
    int(WREN_CEF_CALLBACK* eval)(struct _cef_v8_context_t* self, const cef_string_t* code,
                                 const cef_string_t* script_url, int start_line,
                                 cef_v8_value_t** retval, cef_v8_exception_t** exception);
};

// Is_valid takes slot 1 and moves the rest down by one, which puts get_identifier at 11 and
// get_main_frame at 15.
struct _cef_browser_t {
    cef_base_ref_counted_t base;
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_browser_t* self);
    cef_browser_host_t*(WREN_CEF_CALLBACK* get_host)(struct _cef_browser_t* self);
    int(WREN_CEF_CALLBACK* can_go_back)(struct _cef_browser_t* self);
    void(WREN_CEF_CALLBACK* go_back)(struct _cef_browser_t* self);
    int(WREN_CEF_CALLBACK* can_go_forward)(struct _cef_browser_t* self);
    void(WREN_CEF_CALLBACK* go_forward)(struct _cef_browser_t* self);
    int(WREN_CEF_CALLBACK* is_loading)(struct _cef_browser_t* self);
    void(WREN_CEF_CALLBACK* reload)(struct _cef_browser_t* self);
    void(WREN_CEF_CALLBACK* reload_ignore_cache)(struct _cef_browser_t* self);
    void(WREN_CEF_CALLBACK* stop_load)(struct _cef_browser_t* self);
    // A plain int, so it can be kept or sent in a message without holding a reference to the
    // browser. Frames differ: their identifier is a string.
    int(WREN_CEF_CALLBACK* get_identifier)(struct _cef_browser_t* self);
    int(WREN_CEF_CALLBACK* is_same)(struct _cef_browser_t* self, struct _cef_browser_t* that);
    int(WREN_CEF_CALLBACK* is_popup)(struct _cef_browser_t* self);
    int(WREN_CEF_CALLBACK* has_document)(struct _cef_browser_t* self);
    // Returns a new reference, or NULL when there is no such frame at the moment, so test before
    // calling through it.
    cef_frame_t*(WREN_CEF_CALLBACK* get_main_frame)(struct _cef_browser_t* self);
    cef_frame_t*(WREN_CEF_CALLBACK* get_focused_frame)(struct _cef_browser_t* self);
    // Takes the text that cef_frame_t::get_identifier gives. The string is borrowed here, so the
    // userfree result can be passed directly and freed after the call. NULL means that the frame
    // no longer exists.
    cef_frame_t*(WREN_CEF_CALLBACK* get_frame_by_identifier)(struct _cef_browser_t* self,
                                                             const cef_string_t* identifier);
    cef_frame_t*(WREN_CEF_CALLBACK* get_frame_by_name)(struct _cef_browser_t* self,
                                                       const cef_string_t* name);
    size_t(WREN_CEF_CALLBACK* get_frame_count)(struct _cef_browser_t* self);
    // Fills a list that the caller supplies. Frames may come and go between two calls, so an
    // identifier read here can already fail in get_frame_by_identifier.
    void(WREN_CEF_CALLBACK* get_frame_identifiers)(struct _cef_browser_t* self,
                                                   cef_string_list_t identifiers);
    void(WREN_CEF_CALLBACK* get_frame_names)(struct _cef_browser_t* self, cef_string_list_t names);
};

// The edit commands come first and the calls with arguments later, so an error in the early slots
// shows only as a wrong command. The checks below tie down slots 1, 15, 16, 19, 21 and 26.
struct _cef_frame_t {
    cef_base_ref_counted_t base;
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* undo)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* redo)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* cut)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* copy)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* paste)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* paste_and_match_style)(struct _cef_frame_t* self);
    // Deletes the selection in the page. Despite the name it has nothing to do with `del` in
    // cef_base_scoped_t, and it does not free the frame.
    void(WREN_CEF_CALLBACK* del)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* select_all)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* view_source)(struct _cef_frame_t* self);
    // There is no return value: the text reaches the visitor later. The visitor gives its
    // reference away, which keeps it alive until then.
    void(WREN_CEF_CALLBACK* get_source)(struct _cef_frame_t* self, cef_string_visitor_t* visitor);
    void(WREN_CEF_CALLBACK* get_text)(struct _cef_frame_t* self, cef_string_visitor_t* visitor);
    void(WREN_CEF_CALLBACK* load_request)(struct _cef_frame_t* self, cef_request_t* request);
    void(WREN_CEF_CALLBACK* load_url)(struct _cef_frame_t* self, const cef_string_t* url);
    // Queues the script and reports nothing, neither a result nor an error. An answer from the
    // page has to come back by another way, such as a process message.
    void(WREN_CEF_CALLBACK* execute_java_script)(struct _cef_frame_t* self,
                                                 const cef_string_t* code,
                                                 const cef_string_t* script_url, int start_line);
    int(WREN_CEF_CALLBACK* is_main)(struct _cef_frame_t* self);
    int(WREN_CEF_CALLBACK* is_focused)(struct _cef_frame_t* self);
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_name)(struct _cef_frame_t* self);
    // Owned by the caller and to be freed. This text stays the same for the life of the frame,
    // unlike the URL or the name, so it is the one to store.
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_identifier)(struct _cef_frame_t* self);
    // NULL for the main frame, which ends a walk up the frame tree. Each step on the way returns a
    // reference to release.
    struct _cef_frame_t*(WREN_CEF_CALLBACK* get_parent)(struct _cef_frame_t* self);
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_url)(struct _cef_frame_t* self);
    cef_browser_t*(WREN_CEF_CALLBACK* get_browser)(struct _cef_frame_t* self);
    // Meaningful only in a renderer process, where V8 runs. The context returned carries a
    // reference and belongs to the document shown now, not to the next one.
    cef_v8_context_t*(WREN_CEF_CALLBACK* get_v8_context)(struct _cef_frame_t* self);
    void(WREN_CEF_CALLBACK* visit_dom)(struct _cef_frame_t* self, cef_domvisitor_t* visitor);
    cef_urlrequest_t*(WREN_CEF_CALLBACK* create_urlrequest)(struct _cef_frame_t* self,
                                                            cef_request_t* request,
                                                            cef_urlrequest_client_t* client);
    // Gives the message away and reports no failure. The contents move to the other process, so a
    // message that is to be sent twice has to be copied with copy() first.
    void(WREN_CEF_CALLBACK* send_process_message)(struct _cef_frame_t* self,
                                                  cef_process_id_t target_process,
                                                  cef_process_message_t* message);
};

// A name and a list of arguments that travel between processes. A received message may be
// read-only; copy() gives one that can be changed.
struct _cef_process_message_t {
    cef_base_ref_counted_t base;
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_process_message_t* self);
    int(WREN_CEF_CALLBACK* is_read_only)(struct _cef_process_message_t* self);
    struct _cef_process_message_t*(WREN_CEF_CALLBACK* copy)(struct _cef_process_message_t* self);
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_name)(struct _cef_process_message_t* self);
    // The list belongs to the message: values set through it become part of what is sent, so no
    // step is needed to put it back. The reference is still the caller's to release. NULL is
    // possible, for instance when the message carries a shared memory region instead.
    cef_list_value_t*(WREN_CEF_CALLBACK* get_argument_list)(struct _cef_process_message_t* self);
    cef_shared_memory_region_t*(WREN_CEF_CALLBACK* get_shared_memory_region)(
        struct _cef_process_message_t* self);
};

// Entries are addressed by a zero-based index. The getters occupy slots 11 to 19 and the setters
// 20 to 28 in the same order of kinds, except that set_null stands where get_value stands among
// the getters' later slots.
struct _cef_list_value_t {
    cef_base_ref_counted_t base;
    int(WREN_CEF_CALLBACK* is_valid)(struct _cef_list_value_t* self);
    int(WREN_CEF_CALLBACK* is_owned)(struct _cef_list_value_t* self);
    int(WREN_CEF_CALLBACK* is_read_only)(struct _cef_list_value_t* self);
    // Asks whether both stand for the same underlying list, whereas is_equal compares contents.
    // Two separate lists holding 1 and 2 are equal but not the same. Both calls consume a
    // reference of `that`.
    int(WREN_CEF_CALLBACK* is_same)(struct _cef_list_value_t* self, struct _cef_list_value_t* that);
    int(WREN_CEF_CALLBACK* is_equal)(struct _cef_list_value_t* self,
                                     struct _cef_list_value_t* that);
    struct _cef_list_value_t*(WREN_CEF_CALLBACK* copy)(struct _cef_list_value_t* self);
    int(WREN_CEF_CALLBACK* set_size)(struct _cef_list_value_t* self, size_t size);
    size_t(WREN_CEF_CALLBACK* get_size)(struct _cef_list_value_t* self);
    int(WREN_CEF_CALLBACK* clear)(struct _cef_list_value_t* self);
    // Later entries move down by one. Removing entries 1 and 2 in ascending order would skip one,
    // so go from the highest index to the lowest.
    int(WREN_CEF_CALLBACK* remove)(struct _cef_list_value_t* self, size_t index);
    // Call this before a typed getter when the sender is another process. A plain getter result
    // such as 0 does not show whether the entry had the expected kind.
    cef_value_type_t(WREN_CEF_CALLBACK* get_type)(struct _cef_list_value_t* self, size_t index);
    cef_value_t*(WREN_CEF_CALLBACK* get_value)(struct _cef_list_value_t* self, size_t index);
    int(WREN_CEF_CALLBACK* get_bool)(struct _cef_list_value_t* self, size_t index);
    int(WREN_CEF_CALLBACK* get_int)(struct _cef_list_value_t* self, size_t index);
    double(WREN_CEF_CALLBACK* get_double)(struct _cef_list_value_t* self, size_t index);
    // Returns a string to free. NULL covers the empty string as well as an entry of another kind,
    // and only get_type tells them apart.
    cef_string_userfree_t(WREN_CEF_CALLBACK* get_string)(struct _cef_list_value_t* self,
                                                         size_t index);
    cef_binary_value_t*(WREN_CEF_CALLBACK* get_binary)(struct _cef_list_value_t* self,
                                                       size_t index);
    cef_dictionary_value_t*(WREN_CEF_CALLBACK* get_dictionary)(struct _cef_list_value_t* self,
                                                               size_t index);
    // Nested lists come back with a reference of their own, to be released separately from the
    // outer list.
    struct _cef_list_value_t*(WREN_CEF_CALLBACK* get_list)(struct _cef_list_value_t* self,
                                                           size_t index);
    // `value` is an object here and gives a reference away, as it does in set_binary,
    // set_dictionary and set_list. The setters for bool, int and double take plain numbers, and
    // set_string borrows its text.
    int(WREN_CEF_CALLBACK* set_value)(struct _cef_list_value_t* self, size_t index,
                                      cef_value_t* value);
    int(WREN_CEF_CALLBACK* set_null)(struct _cef_list_value_t* self, size_t index);
    int(WREN_CEF_CALLBACK* set_bool)(struct _cef_list_value_t* self, size_t index, int value);
    int(WREN_CEF_CALLBACK* set_int)(struct _cef_list_value_t* self, size_t index, int value);
    int(WREN_CEF_CALLBACK* set_double)(struct _cef_list_value_t* self, size_t index, double value);
    int(WREN_CEF_CALLBACK* set_string)(struct _cef_list_value_t* self, size_t index,
                                       const cef_string_t* value);
    int(WREN_CEF_CALLBACK* set_binary)(struct _cef_list_value_t* self, size_t index,
                                       cef_binary_value_t* value);
    int(WREN_CEF_CALLBACK* set_dictionary)(struct _cef_list_value_t* self, size_t index,
                                           cef_dictionary_value_t* value);
    int(WREN_CEF_CALLBACK* set_list)(struct _cef_list_value_t* self, size_t index,
                                     struct _cef_list_value_t* value);
};

// ---- exported functions (types of the pointers bound at run time; cdecl on 32-bit) ----------

typedef const char* (*cef_api_hash_fn)(int version, int entry);
// Does not return in a child process until its work is over, and then gives the exit code; -1
// means that this is not a child. `application` gives one reference away. The host passes NULL for
// the sandbox.
typedef int (*cef_execute_process_fn)(const cef_main_args_t* args, cef_app_t* application,
                                      void* windows_sandbox_info);
// `handler` gives its reference away, while both strings are borrowed. A result of 0 means that
// the extension was not registered.
typedef int (*cef_register_extension_fn)(const cef_string_t* extension_name,
                                         const cef_string_t* javascript_code,
                                         cef_v8_handler_t* handler);
// The new message comes back with one reference for the caller. send_process_message later takes
// that reference over, so a message that is sent is not released as well.
typedef cef_process_message_t* (*cef_process_message_create_fn)(const cef_string_t* name);
typedef cef_v8_context_t* (*cef_v8_context_get_current_context_fn)(void);
// With a nonzero `copy` the engine duplicates the characters and sets a dtor to free them. With 0
// the output only points at `src`, which then has to outlive it. `src_len` counts UTF-16 units,
// not bytes.
typedef int (*cef_string_utf16_set_fn)(const char16_t* src, size_t src_len,
                                       cef_string_utf16_t* output, int copy);
// Frees the characters and empties the struct, but leaves the struct itself, so it suits one on
// the stack or inside another object. The userfree variant below frees the struct too.
typedef void (*cef_string_utf16_clear_fn)(cef_string_utf16_t* str);
typedef void (*cef_string_userfree_utf16_free_fn)(cef_string_userfree_utf16_t str);
// Optional diagnostics (the host itself does not bind it): 0 CEF major, 1 CEF minor, 2 CEF patch,
// 3 commit number, 4 to 7 Chromium major, minor, build, patch; 0 for other entries.
typedef int (*cef_version_info_fn)(int entry);
#if defined(_WIN32) && !defined(_WIN64)
// 32-bit Windows only. The host does not call it: it is linked with the main-thread stack the
// engine's renderer needs instead (see host/CMakeLists.txt).
typedef int (*cef_run_winmain_with_preferred_stack_size_fn)(
    int(__stdcall* wWinMain)(HINSTANCE, HINSTANCE, LPWSTR, int), HINSTANCE hInstance,
    LPWSTR lpCmdLine, int nCmdShow);
#endif

} // extern "C"

// ---- layout checks: a slot in the wrong place is a crash in the engine ----------------------

namespace cefcapi_layout {
// Offsets are counted in words, so the same checks hold for both builds: 8 bytes on 64-bit and 4
// on 32-bit.
constexpr std::size_t kWord = sizeof(void*);
// Byte offset of slot k after `base` (the base occupies five words).
constexpr std::size_t Slot(std::size_t k) {
    // Slots count from 1 and the base fills words 0 to 4, so slot 1 is word 5: byte 40 on 64-bit,
    // byte 20 on 32-bit.
    return (4 + k) * kWord;
}
// The same after a scoped base (two words).
constexpr std::size_t ScopedSlot(std::size_t k) {
    // The base fills words 0 and 1, so slot 1 is word 2: byte 16 on 64-bit, byte 8 on 32-bit.
    return (1 + k) * kWord;
}
} // namespace cefcapi_layout

// On a mismatch the build stops and the message names the member, for example
// cef_app_t::get_render_process_handler.
#define WREN_CEF_SLOT(type, member, k)                                                             \
    static_assert(offsetof(type, member) == cefcapi_layout::Slot(k), #type "::" #member)
// The end of the last slot is where one more would start, hence the + 1. For cef_v8_handler_t with
// 1 slot that is Slot(2), 6 words or 48 bytes on 64-bit.
#define WREN_CEF_SIZE(type, slots)                                                                 \
    static_assert(sizeof(type) == cefcapi_layout::Slot((slots) + 1), "sizeof " #type)

// Three words without padding. The string is filled by one module and read by the other, so
// `length` and `dtor` must lie where both expect them.
static_assert(sizeof(cef_string_utf16_t) == 3 * cefcapi_layout::kWord);
static_assert(offsetof(cef_string_utf16_t, length) == cefcapi_layout::kWord);
static_assert(offsetof(cef_string_utf16_t, dtor) == 2 * cefcapi_layout::kWord);
static_assert(sizeof(cef_base_ref_counted_t) == 5 * cefcapi_layout::kWord);
static_assert(offsetof(cef_base_ref_counted_t, release) == 2 * cefcapi_layout::kWord);
static_assert(offsetof(cef_base_ref_counted_t, has_at_least_one_ref) == 4 * cefcapi_layout::kWord);
static_assert(sizeof(cef_main_args_t) == cefcapi_layout::kWord);
static_assert(sizeof(cef_string_list_t) == cefcapi_layout::kWord);
// Enums pass by value through the function tables, so their width is part of the calling contract
// as well.
static_assert(sizeof(cef_process_id_t) == 4);
static_assert(sizeof(cef_value_type_t) == 4);

static_assert(sizeof(cef_base_scoped_t) == 2 * cefcapi_layout::kWord);
static_assert(offsetof(cef_base_scoped_t, del) == cefcapi_layout::kWord);
static_assert(sizeof(cef_scheme_options_t) == 4);
// One slot after the scoped base ends at ScopedSlot(2), which is 3 words or 24 bytes on 64-bit.
static_assert(sizeof(cef_scheme_registrar_t) == cefcapi_layout::ScopedSlot(2));
static_assert(offsetof(cef_scheme_registrar_t, add_custom_scheme) == cefcapi_layout::ScopedSlot(1));

// The size check notices a slot that is missing or extra, the slot checks notice one in the wrong
// place. Neither sees two unchecked neighbours that are swapped, nor a wrong parameter list, so
// compare those by eye when the struct changes.
WREN_CEF_SIZE(cef_app_t, 5);
WREN_CEF_SLOT(cef_app_t, on_before_command_line_processing, 1);
WREN_CEF_SLOT(cef_app_t, on_register_custom_schemes, 2);
WREN_CEF_SLOT(cef_app_t, get_render_process_handler, 5);

// Slots 1, 5 and 9 are the three that TRenderProcessHandler sets. The last one equals the slot
// count, so it also confirms that nothing follows it.
WREN_CEF_SIZE(cef_render_process_handler_t, 9);
WREN_CEF_SLOT(cef_render_process_handler_t, on_web_kit_initialized, 1);
WREN_CEF_SLOT(cef_render_process_handler_t, on_context_created, 5);
WREN_CEF_SLOT(cef_render_process_handler_t, on_process_message_received, 9);

WREN_CEF_SIZE(cef_v8_handler_t, 1);
WREN_CEF_SLOT(cef_v8_handler_t, execute, 1);

// The checked slots are spread over the table, so a failure narrows down the place: if slot 21
// holds and slot 32 fails, the error lies between get_string_value and get_value_bykey.
WREN_CEF_SIZE(cef_v8_value_t, 52);
WREN_CEF_SLOT(cef_v8_value_t, is_string, 9);
WREN_CEF_SLOT(cef_v8_value_t, get_int_value, 17);
WREN_CEF_SLOT(cef_v8_value_t, get_string_value, 21);
WREN_CEF_SLOT(cef_v8_value_t, get_value_bykey, 32);
WREN_CEF_SLOT(cef_v8_value_t, set_value_bykey, 34);
WREN_CEF_SLOT(cef_v8_value_t, execute_function, 49);

// Nine slots and the base make 14 words, 112 bytes on 64-bit.
WREN_CEF_SIZE(cef_v8_context_t, 9);
WREN_CEF_SLOT(cef_v8_context_t, get_browser, 3);
WREN_CEF_SLOT(cef_v8_context_t, get_frame, 4);
WREN_CEF_SLOT(cef_v8_context_t, get_global, 5);

WREN_CEF_SIZE(cef_browser_t, 21);
WREN_CEF_SLOT(cef_browser_t, get_identifier, 11);
WREN_CEF_SLOT(cef_browser_t, get_main_frame, 15);

// Slot 26 is both the last one and send_process_message; a member added after it would break the
// size check alone.
WREN_CEF_SIZE(cef_frame_t, 26);
WREN_CEF_SLOT(cef_frame_t, is_valid, 1);
WREN_CEF_SLOT(cef_frame_t, execute_java_script, 15);
WREN_CEF_SLOT(cef_frame_t, is_main, 16);
WREN_CEF_SLOT(cef_frame_t, get_identifier, 19);
WREN_CEF_SLOT(cef_frame_t, get_url, 21);
WREN_CEF_SLOT(cef_frame_t, send_process_message, 26);

WREN_CEF_SIZE(cef_process_message_t, 6);
WREN_CEF_SLOT(cef_process_message_t, get_name, 4);
WREN_CEF_SLOT(cef_process_message_t, get_argument_list, 5);

// Get_int at 14 and set_int at 23 are nine apart, as are get_string at 16 and set_string at 25,
// which shows that the two groups run in the same order.
WREN_CEF_SIZE(cef_list_value_t, 28);
WREN_CEF_SLOT(cef_list_value_t, get_size, 8);
WREN_CEF_SLOT(cef_list_value_t, get_int, 14);
WREN_CEF_SLOT(cef_list_value_t, get_string, 16);
WREN_CEF_SLOT(cef_list_value_t, set_int, 23);
WREN_CEF_SLOT(cef_list_value_t, set_string, 25);

#undef WREN_CEF_SLOT
#undef WREN_CEF_SIZE
