#pragma once
// The engine side of the runtime's binary interface, written for the test engine on its own
// (not shared with the host's declarations), so that a slip in either shows up as a failing
// test instead of two matching mistakes.
//
// Every reference-counted object is five pointer-sized words of `base` followed by its function
// slots, slot k (counted from 1) at word 4 + k. The engine addresses slots by number, as the
// runtime's tables list them.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ENGINE_CALLBACK __stdcall
#else
#define ENGINE_CALLBACK
#endif

namespace testengine {

struct RefBase {
    std::size_t size;
    void(ENGINE_CALLBACK* add_ref)(RefBase* self);
    int(ENGINE_CALLBACK* release)(RefBase* self);
    int(ENGINE_CALLBACK* has_one_ref)(RefBase* self);
    int(ENGINE_CALLBACK* has_at_least_one_ref)(RefBase* self);
};
static_assert(sizeof(RefBase) == 5 * sizeof(void*));

// The base of an object that its owner destroys (`del`), without a reference count.
struct ScopedBase {
    std::size_t size;
    void(ENGINE_CALLBACK* del)(ScopedBase* self);
};
static_assert(sizeof(ScopedBase) == 2 * sizeof(void*));

// A UTF-16 string as the runtime passes it: characters, length in code units, destructor.
struct String16 {
    char16_t* str;
    std::size_t length;
    void (*dtor)(char16_t* str);
};
static_assert(sizeof(String16) == 3 * sizeof(void*));

// The process arguments on Windows: the module instance of the executable.
struct MainArgs {
    void* instance;
};
static_assert(sizeof(MainArgs) == sizeof(void*));

// The full size of an object with `slots` function slots.
constexpr std::size_t ObjectSize(std::size_t slots) {
    return (5 + slots) * sizeof(void*);
}

// Slot counts of the objects (runtime tables).
constexpr std::size_t kAppSlots = 5;
constexpr std::size_t kRenderProcessHandlerSlots = 9;
constexpr std::size_t kV8HandlerSlots = 1;
constexpr std::size_t kV8ValueSlots = 52;
constexpr std::size_t kV8ContextSlots = 9;
constexpr std::size_t kBrowserSlots = 21;
constexpr std::size_t kFrameSlots = 26;
constexpr std::size_t kProcessMessageSlots = 6;
constexpr std::size_t kListValueSlots = 28;
constexpr std::size_t kMaxSlots = 52;
constexpr std::size_t kSchemeRegistrarSlots = 1; // after a scoped base

// An object the host implements, seen from the engine: read slot k.
inline void* ClientSlot(RefBase* object, std::size_t k) {
    return reinterpret_cast<void**>(object)[4 + k];
}

// Slot numbers the engine calls on the host's objects.
namespace app_slot {
constexpr std::size_t on_before_command_line_processing = 1;
constexpr std::size_t on_register_custom_schemes = 2;
constexpr std::size_t get_render_process_handler = 5;
} // namespace app_slot
namespace handler_slot {
constexpr std::size_t on_web_kit_initialized = 1;
constexpr std::size_t on_context_created = 5;
constexpr std::size_t on_process_message_received = 9;
} // namespace handler_slot
namespace v8_handler_slot {
constexpr std::size_t execute = 1;
} // namespace v8_handler_slot

// Function types of those slots (the host's objects).
using OnBeforeCommandLineProcessingFn = void(ENGINE_CALLBACK*)(RefBase* self,
                                                               const String16* process_type,
                                                               RefBase* command_line);
using GetRenderProcessHandlerFn = RefBase*(ENGINE_CALLBACK*)(RefBase* self);
using OnRegisterCustomSchemesFn = void(ENGINE_CALLBACK*)(RefBase* self, ScopedBase* registrar);
// The engine's registrar, slot 1 after its scoped base.
using AddCustomSchemeFn = int(ENGINE_CALLBACK*)(ScopedBase* self, const String16* scheme_name,
                                                int options);
using OnWebKitInitializedFn = void(ENGINE_CALLBACK*)(RefBase* self);
using OnContextCreatedFn = void(ENGINE_CALLBACK*)(RefBase* self, RefBase* browser, RefBase* frame,
                                                  RefBase* context);
using OnProcessMessageReceivedFn = int(ENGINE_CALLBACK*)(RefBase* self, RefBase* browser,
                                                         RefBase* frame, int source_process,
                                                         RefBase* message);
using V8ExecuteFn = int(ENGINE_CALLBACK*)(RefBase* self, const String16* name, RefBase* object,
                                          std::size_t argumentsCount, RefBase* const* arguments,
                                          RefBase** retval, String16* exception);

constexpr int kPidBrowser = 0;
constexpr int kPidRenderer = 1;

// Value types of list entries.
enum ValueType : int {
    kTypeInvalid = 0,
    kTypeNull = 1,
    kTypeBool = 2,
    kTypeInt = 3,
    kTypeDouble = 4,
    kTypeString = 5,
};

} // namespace testengine
