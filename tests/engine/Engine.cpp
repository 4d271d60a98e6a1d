// The test engine: a libcef.dll of ours that behaves towards a child process as the engine
// runtime does, plays a scenario in a renderer and writes a trace of what the host did. See
// FORMAT.md.
//
// Like the runtime, it builds a new wrapper with one reference every time one of its objects
// crosses to the host, and counts every reference the host takes and gives back, so leaks and
// double releases show in the trace. Released wrappers are kept (marked dead), so a late use
// is reported instead of crashing.

#include "EngineAbi.h"
#include "FaultPlan.h"
#include "Json.h"
#include "ProcessProbes.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef ENGINE_API_HASH
#error "ENGINE_API_HASH must be set by the build"
#endif
#ifndef ENGINE_API_VERSION
#error "ENGINE_API_VERSION must be set by the build"
#endif

// C linkage exports the plain function name without C++ decoration, which is the name a host looks
// up.
#define ENGINE_EXPORT extern "C" __declspec(dllexport)

// The variant without cef_execute_process builds the function but leaves it out of the exports.
#ifdef ENGINE_WITHOUT_EXECUTE_PROCESS
#define ENGINE_EXECUTE_PROCESS_EXPORT extern "C"
#else
#define ENGINE_EXECUTE_PROCESS_EXPORT ENGINE_EXPORT
#endif

namespace testengine {
namespace {

// ---- text -----------------------------------------------------------------------------------

std::u16string ToUtf16(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    // The first call measures and the second fills. The length is passed explicitly, so no NUL is
    // counted and a NUL inside the text is carried over. The cast below relies on wchar_t having
    // 16 bits on Windows.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        reinterpret_cast<wchar_t*>(out.data()), length);
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    if (text.empty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    // With no flags set, an unpaired surrogate does not fail but turns into U+FFFD. The trace
    // therefore adds the raw code units wherever IsWellFormed says that this text is not exact.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

std::u16string TextOf(const String16* s) {
    // A missing string and a string without characters both read as empty, matching NewUserFree,
    // which hands out empty text as NULL. The copy goes by length, so the text need not end in a
    // NUL.
    if (s == nullptr || s->str == nullptr) {
        return {};
    }
    return std::u16string(s->str, s->length);
}

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t buffer[4096];
    // On success the call returns the length without the NUL, on a short buffer the size it needs.
    // A value of 4096 characters or more therefore reads as empty, the same as an unset variable.
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// ---- trace ----------------------------------------------------------------------------------

void TraceLine(const std::string& json) {
    // Without the variable the engine plays silently. It is read again for each line, so nothing
    // has to be set up before the first event.
    const std::wstring path = EnvironmentValue(L"WREN_TEST_ENGINE_TRACE");
    if (path.empty()) {
        return;
    }
    // The file is opened and closed for every line, so what was traced is already written when the
    // process ends abruptly, as through ExitProcess. Append mode adds to what earlier processes
    // wrote, and binary mode keeps the line end a single \n.
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        std::fputs((json + "\n").c_str(), file);
        std::fclose(file);
    }
}

void Trace(const std::string& event, const JsonObject& fields = JsonObject()) {
    // The fields are spliced behind the event name. A body of {"name":"x"} loses its opening brace
    // and follows {"event":"call", so the line becomes {"event":"call","name":"x"}. An empty body
    // needs only the closing brace.
    const std::string body = fields.Str();
    std::string line = "{\"event\":";
    line += JsonQuote(event);
    if (body != "{}") {
        line += ',';
        line.append(body, 1, std::string::npos);
    } else {
        line += '}';
    }
    TraceLine(line);
}

void TraceError(const std::string& message) {
    Trace("error", JsonObject().Add("message", message));
}

// ---- engine state ---------------------------------------------------------------------------

struct Item {
    // Says which of the fields below counts; the others keep their defaults.
    ValueType type = kTypeNull;
    bool boolean = false;
    int integer = 0;
    double number = 0;
    std::u16string text;
};

// The contents of a list, shared by the wrappers made for it: a value set through one wrapper is
// seen through another, and by the message that owns the list.
struct List {
    std::vector<Item> items;
    bool readOnly = false;
};

struct Message {
    std::u16string name;
    std::shared_ptr<List> list = std::make_shared<List>();
    // Turns false once the message was sent; wrappers the host still holds then report it as
    // invalid.
    bool valid = true;
};

struct Context;

struct Frame {
    std::string id;
    std::u16string url; // the document's URL, as get_url reports it
    // Cleared by the step "invalidate_frame". Wrappers made earlier share this object, so they see
    // the change too.
    bool valid = true;
    // Made by ContextOf on first use and replaced by ContextCreated. Wrappers of a replaced
    // context keep that older object.
    std::shared_ptr<Context> context;
};

struct Context {
    std::shared_ptr<Frame> frame;
    bool valid = true;
};

// A JavaScript value as plain data. An object has no contents here: its type is all that the host
// can learn.
struct V8 {
    enum class Type { Undefined, Null, Bool, Int, Double, String, Object } type = Type::Undefined;
    bool boolean = false;
    int integer = 0;
    double number = 0;
    std::u16string text;
};

enum class Kind { Browser, Frame, Context, V8Value, Message, List, CommandLine };

struct Wrapper;
// The memory the host sees: the base, then the function pointers. `base` must stay first, since Of
// casts the host's pointer straight back to this struct, and `owner` lies behind the slots, out of
// the host's layout.
struct CObject {
    RefBase base;
    void* slots[kMaxSlots];
    Wrapper* owner;
};

// One crossing of an engine object to the host. Several wrappers may stand for the same frame,
// context, message or list, each with its own count, so a leak can be traced to the call that
// handed the reference out.
struct Wrapper {
    CObject c{};
    Kind kind = Kind::Browser;
    std::string label;
    // Starts at one, the reference that the receiver gets.
    int count = 1;
    // Set when the count reaches zero. The memory stays, so that later calls can still be
    // recognised and reported.
    bool dead = false;
    // Of these five fields, the one that fits `kind` is filled; a browser or command line wrapper
    // uses none of them.
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Context> context;
    std::shared_ptr<Message> message;
    std::shared_ptr<List> list;
    V8 v8;
};

// A registered extension; its handler belongs to the host and is held until ReleaseExtensions.
struct Extension {
    std::string name;
    RefBase* handler = nullptr; // the engine's reference
};

struct Engine {
    bool hashCalled = false;
    // Stays -1 until cef_api_hash accepts a version.
    int apiVersion = -1;
    bool inRenderer = false;
    // Grows only, which lets a ReferenceMark remember a position in it. The unique_ptr keeps each
    // wrapper's address fixed while the vector reallocates, as the host holds pointers into them.
    std::vector<std::unique_ptr<Wrapper>> wrappers;
    // The strings handed out and not yet freed; what is left at the end is a leak of the host.
    std::set<String16*> userfree;
    std::map<std::string, std::shared_ptr<Frame>> frames;
    // The last entry is the current context. Callbacks push theirs and pop it on return, so
    // outside of them the stack is empty.
    std::vector<std::shared_ptr<Context>> contextStack;
    std::vector<Extension> extensions;
};

Engine& E() {
    static Engine engine;
    return engine;
}

// With WREN_TEST_ENGINE_TRACE_CALLS set, every call of an export is traced, so that a test can
// show what a caller asked of the runtime and what it left alone.
void TraceCall(const char* name) {
    if (!EnvironmentValue(L"WREN_TEST_ENGINE_TRACE_CALLS").empty()) {
        Trace("call", JsonObject().Add("name", name));
    }
}

void NoteCall(const char* name) {
    TraceCall(name);
    // A call out of order is reported, yet it still runs, so that one mistake of the host does not
    // hide what follows.
    if (!E().hashCalled) {
        TraceError(std::string("call before cef_api_hash: ") + name);
    }
}

// ---- strings owned by the engine ------------------------------------------------------------

void DeleteChars(char16_t* str) {
    // Travels with the characters as their `dtor`, so the host frees them with the same runtime
    // library that allocated them in CopyChars.
    delete[] str;
}

char16_t* CopyChars(const std::u16string& text) {
    // One unit more than the length, for the NUL that a reader of plain C strings expects.
    auto* chars = new char16_t[text.size() + 1];
    std::memcpy(chars, text.data(), text.size() * sizeof(char16_t));
    chars[text.size()] = u'\0';
    return chars;
}

// An empty string crosses as NULL.
String16* NewUserFree(const std::u16string& text) {
    if (text.empty()) {
        return nullptr;
    }
    auto* s = new String16{CopyChars(text), text.size(), &DeleteChars};
    // Remembered so that the free export can tell the engine's strings from foreign ones and so
    // that unfreed ones can be listed.
    E().userfree.insert(s);
    return s;
}

// ---- reference counting ---------------------------------------------------------------------

Wrapper* Of(RefBase* self) {
    // Valid for engine objects alone: a host object has no CObject behind its base. It works on
    // released wrappers as well, because their memory is kept.
    return reinterpret_cast<CObject*>(self)->owner;
}

// The gate through which members reach their data. A late use is reported but still gets the
// wrapper, and the member goes on with the data as it was last.
Wrapper* Use(RefBase* self, const char* member) {
    Wrapper* w = Of(self);
    if (w->dead) {
        TraceError("use of released " + w->label + " (" + member + ")");
    }
    return w;
}

void ENGINE_CALLBACK AddRef(RefBase* self) {
    Wrapper* w = Of(self);
    // A released wrapper does not come back to life; its count stays at zero.
    if (w->dead) {
        TraceError("add_ref of released " + w->label);
        return;
    }
    ++w->count;
}

// Answers 1 only for the call that drops the last reference. With a count of 2, the first release
// returns 0, the second returns 1 and marks the wrapper dead, and a third is reported and leaves
// the count alone.
int ENGINE_CALLBACK Release(RefBase* self) {
    Wrapper* w = Of(self);
    if (w->dead) {
        TraceError("release of released " + w->label);
        return 0;
    }
    if (--w->count == 0) {
        w->dead = true;
        return 1;
    }
    return 0;
}

int ENGINE_CALLBACK HasOneRef(RefBase* self) {
    // Asking about a released object is not reported here: its count is 0, so both questions
    // simply answer no.
    return Of(self)->count == 1;
}
int ENGINE_CALLBACK HasAtLeastOneRef(RefBase* self) {
    return Of(self)->count >= 1;
}

// Takes over a reference that the host passes as an argument (the engine consumes it).
Wrapper* Consume(RefBase* object, const char* what) {
    if (object == nullptr) {
        return nullptr;
    }
    Wrapper* w = Of(object);
    // A dead argument is reported once, under the role it was passed in. Going on to Release would
    // report the same mistake a second time.
    if (w->dead) {
        TraceError(std::string("released object passed as ") + what + ": " + w->label);
        return w;
    }
    Release(object);
    // The wrapper stays readable even when this was its last reference, so callers may look at its
    // kind and contents afterwards.
    return w;
}

// ---- failing answers (FaultPlan.h) --------------------------------------------------------------

// Counts the answer that `describe()` names; true when it is the one that fails, which the trace
// shows as a "fault" event. The name is made only while answers are counted.
template <typename TDescribe> bool AnswerFails(TDescribe&& describe) {
    FaultPlan& plan = FaultPlan::Current();
    // Outside the counted part the function leaves before `describe` runs, so no label is built
    // there.
    if (!plan.Counting()) {
        return false;
    }
    // An index comes back only for the answer that is to fail; other answers are counted and then
    // given normally.
    const std::optional<long long> index = plan.CountAnswer();
    if (!index) {
        return false;
    }
    Trace("fault", JsonObject().Add("index", *index).Add("call", describe()));
    return true;
}

// The result of an export fails.
bool ExportFails(const char* name) {
    return AnswerFails([&] { return std::string(name); });
}

// The result of a member fails; it is named "<object>.<member>" ("frame main.is_valid"), with
// the index of an indexed member ("list.set_string(2)").
// A released object never fails: its use is reported as the host's error instead.
bool MemberFails(RefBase* self, const char* member) {
    // The test for a dead object stands first, so a late use does not even count as an answer and
    // cannot shift the numbering of those behind it.
    return !Of(self)->dead && AnswerFails([&] { return Of(self)->label + "." + member; });
}
bool MemberFails(RefBase* self, const char* member, std::size_t index) {
    return !Of(self)->dead && AnswerFails([&] {
        return Of(self)->label + "." + member + "(" + std::to_string(index) + ")";
    });
}

// An object that the engine hands into a callback as `what` ("on_context_created main: frame"),
// or NULL when that answer fails (the engine then drops the reference it made for the host).
RefBase* Handed(RefBase* object, const std::string& what) {
    // NULL is not counted, since there would be nothing to fail. Otherwise the Release takes the
    // fresh wrapper from one to zero, and it does not appear among the references that the host
    // holds.
    if (object != nullptr && AnswerFails([&] { return what; })) {
        Release(object);
        return nullptr;
    }
    return object;
}

// The same for a string handed into a callback.
const String16* Handed(const String16* text, const std::string& what) {
    // Nothing is released here: the string belongs to the caller, which passes the address of a
    // local one.
    return text != nullptr && AnswerFails([&] { return what; }) ? nullptr : text;
}

template <typename Fn> void SetSlot(Wrapper* w, std::size_t k, Fn fn) {
    // `k` counts the members behind the base from 1, so member 1 lands in slots[0]. Members that
    // are never set stay null, as the wrapper starts zeroed.
    w->c.slots[k - 1] = reinterpret_cast<void*>(fn);
}

// Builds the shared part of every engine object; the New...Ref functions then attach the data and
// fill in the members. The caller owns the first reference.
Wrapper* NewWrapper(Kind kind, std::size_t slots, std::string label) {
    auto owned = std::make_unique<Wrapper>();
    Wrapper* w = owned.get();
    w->kind = kind;
    w->label = std::move(label);
    w->c.owner = w;
    // The size covers the members of this kind of object, not the full slot array, since that is
    // the layout the host expects for it.
    w->c.base.size = ObjectSize(slots);
    w->c.base.add_ref = &AddRef;
    w->c.base.release = &Release;
    w->c.base.has_one_ref = &HasOneRef;
    w->c.base.has_at_least_one_ref = &HasAtLeastOneRef;
    E().wrappers.push_back(std::move(owned));
    return w;
}

RefBase* Ref(Wrapper* w) {
    return w == nullptr ? nullptr : &w->c.base;
}

// Declared ahead because the objects hand out one another: a frame gives its context, and the
// context gives its frame.
RefBase* NewFrameRef(const std::shared_ptr<Frame>& frame);
RefBase* NewContextRef(const std::shared_ptr<Context>& context);
RefBase* NewListRef(const std::shared_ptr<List>& list);

std::shared_ptr<Frame> FrameById(const std::string& id) {
    // operator[] inserts an empty entry for a new id and returns a reference to it, so the
    // assignment below stores the frame in the map. The first mention of an id therefore creates
    // its frame, which get_frame_count then includes.
    auto& frame = E().frames[id];
    if (!frame) {
        frame = std::make_shared<Frame>();
        frame->id = id;
        frame->url = u"https://pages.test/" + ToUtf16(id);
    }
    return frame;
}

std::shared_ptr<Context> ContextOf(const std::shared_ptr<Frame>& frame) {
    // Made once and kept, so that two questions for a frame's context lead to the same object and
    // is_same can answer yes.
    if (!frame->context) {
        frame->context = std::make_shared<Context>();
        frame->context->frame = frame;
    }
    return frame->context;
}

// ---- list values ----------------------------------------------------------------------------

// Appends one element to the inside of a JSON array.
void AppendElement(std::string& elements, const std::string& json) {
    if (!elements.empty()) {
        elements += ',';
    }
    elements += json;
}

// Whether every surrogate in `text` is part of a pair (UTF-8 can show only such text exactly).
bool IsWellFormed(const std::u16string& text) {
    // A lead unit (D800 to DBFF) followed by a trail unit (DC00 to DFFF) is skipped as a pair.
    // D83D DE00 passes, while D83D alone, DE00 alone or the two in reverse order give false.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            return false;
        }
    }
    return true;
}

// The code units of a text as a JSON array of numbers.
std::string UnitsJson(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        // The numbers are decimal: a lone D800 is shown as 55296.
        AppendElement(out, std::to_string(static_cast<unsigned>(c)));
    }
    return "[" + out + "]";
}

std::string ItemJson(const Item& item) {
    JsonObject o;
    switch (item.type) {
    case kTypeBool:
        o.Add("type", "bool").Add("value", item.boolean);
        break;
    case kTypeInt:
        o.Add("type", "int").Add("value", item.integer);
        break;
    case kTypeDouble:
        o.Add("type", "double").Add("value", item.number);
        break;
    case kTypeString:
        o.Add("type", "string").Add("value", ToUtf8(item.text));
        // In that case "value" holds a replacement character, and "units" tells the exact text.
        if (!IsWellFormed(item.text)) {
            o.AddRaw("units", UnitsJson(item.text));
        }
        break;
    default:
        o.Add("type", "null");
        break;
    }
    return o.Str();
}

std::string ListJson(const List& list) {
    std::string out;
    for (const Item& item : list.items) {
        AppendElement(out, ItemJson(item));
    }
    return "[" + out + "]";
}

List& ListOf(RefBase* self, const char* member) {
    return *Use(self, member)->list;
}

const Item* ItemAt(RefBase* self, std::size_t index, const char* member) {
    // The returned pointer leads into the list's vector and is good only until the list is
    // resized, so callers use it at once. NULL stands for an index behind the end.
    const List& list = ListOf(self, member);
    return index < list.items.size() ? &list.items[index] : nullptr;
}

// Setters grow the list; a read-only list refuses them.
Item* Settable(RefBase* self, std::size_t index, const char* member) {
    List& list = ListOf(self, member);
    // Tested before growing, so a refused setter leaves the size as it was.
    if (list.readOnly) {
        return nullptr;
    }
    if (index >= list.items.size()) {
        // Setting index 5 in a list of two makes it six long; the entries in between start out as
        // null values.
        list.items.resize(index + 1);
    }
    return &list.items[index];
}

int ENGINE_CALLBACK ListIsValid(RefBase* self) {
    // The members below follow one order: first the planned failure, which answers with the
    // member's zero value, then Use, which reports a released object. The trace thus names either
    // a fault or a mistake of the host for a call, not both.
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return !Use(self, "is_valid")->dead;
}
int ENGINE_CALLBACK ListIsOwned(RefBase* self) {
    if (MemberFails(self, "is_owned")) {
        return 0;
    }
    // Use never returns null, so this is a constant yes; the call is made for its report of a late
    // use. Comparing with == nullptr gives the constant no in the same way.
    return Use(self, "is_owned") != nullptr;
}
int ENGINE_CALLBACK ListIsReadOnly(RefBase* self) {
    if (MemberFails(self, "is_read_only")) {
        return 0;
    }
    return ListOf(self, "is_read_only").readOnly;
}
int ENGINE_CALLBACK ListSetSize(RefBase* self, std::size_t size) {
    if (MemberFails(self, "set_size")) {
        return 0;
    }
    List& list = ListOf(self, "set_size");
    if (list.readOnly) {
        return 0;
    }
    // Shrinking drops the entries at the end, growing adds null values.
    list.items.resize(size);
    return 1;
}
std::size_t ENGINE_CALLBACK ListGetSize(RefBase* self) {
    if (MemberFails(self, "get_size")) {
        return 0;
    }
    return ListOf(self, "get_size").items.size();
}
int ENGINE_CALLBACK ListClear(RefBase* self) {
    if (MemberFails(self, "clear")) {
        return 0;
    }
    List& list = ListOf(self, "clear");
    if (list.readOnly) {
        return 0;
    }
    list.items.clear();
    return 1;
}
int ENGINE_CALLBACK ListGetType(RefBase* self, std::size_t index) {
    if (MemberFails(self, "get_type", index)) {
        return kTypeInvalid;
    }
    const Item* item = ItemAt(self, index, "get_type");
    // An index behind the end gives the invalid type, which tells it apart from an entry that is
    // null.
    return item ? item->type : kTypeInvalid;
}
int ENGINE_CALLBACK ListGetBool(RefBase* self, std::size_t index) {
    if (MemberFails(self, "get_bool", index)) {
        return 0;
    }
    const Item* item = ItemAt(self, index, "get_bool");
    // A getter does not convert: another type or a missing entry reads as 0.
    return item && item->type == kTypeBool ? item->boolean : 0;
}
int ENGINE_CALLBACK ListGetInt(RefBase* self, std::size_t index) {
    if (MemberFails(self, "get_int", index)) {
        return 0;
    }
    const Item* item = ItemAt(self, index, "get_int");
    return item && item->type == kTypeInt ? item->integer : 0;
}
double ENGINE_CALLBACK ListGetDouble(RefBase* self, std::size_t index) {
    if (MemberFails(self, "get_double", index)) {
        return 0;
    }
    const Item* item = ItemAt(self, index, "get_double");
    if (item && item->type == kTypeDouble) {
        return item->number;
    }
    // The one exception among the getters: an integer can be read as a double, so an entry 3 gives
    // 3.0, while get_int of a double gives 0.
    return item && item->type == kTypeInt ? item->integer : 0;
}
String16* ENGINE_CALLBACK ListGetString(RefBase* self, std::size_t index) {
    if (MemberFails(self, "get_string", index)) {
        return nullptr;
    }
    const Item* item = ItemAt(self, index, "get_string");
    // The host owns the string and must give it to cef_string_userfree_utf16_free. NULL can mean
    // an empty string as well as a wrong type or index, so get_type has to tell them apart.
    return item && item->type == kTypeString ? NewUserFree(item->text) : nullptr;
}
int ENGINE_CALLBACK ListSetNull(RefBase* self, std::size_t index) {
    if (MemberFails(self, "set_null", index)) {
        return 0;
    }
    // The index may lie behind the end, as Settable grows the list; NULL, and so an answer of 0,
    // comes from a read-only list alone.
    Item* item = Settable(self, index, "set_null");
    if (item) {
        *item = Item{};
    }
    return item != nullptr;
}
int ENGINE_CALLBACK ListSetBool(RefBase* self, std::size_t index, int value) {
    if (MemberFails(self, "set_bool", index)) {
        return 0;
    }
    Item* item = Settable(self, index, "set_bool");
    if (item) {
        *item = Item{kTypeBool, value != 0, 0, 0, {}};
    }
    return item != nullptr;
}
int ENGINE_CALLBACK ListSetInt(RefBase* self, std::size_t index, int value) {
    if (MemberFails(self, "set_int", index)) {
        return 0;
    }
    Item* item = Settable(self, index, "set_int");
    if (item) {
        *item = Item{kTypeInt, false, value, 0, {}};
    }
    return item != nullptr;
}
int ENGINE_CALLBACK ListSetDouble(RefBase* self, std::size_t index, double value) {
    if (MemberFails(self, "set_double", index)) {
        return 0;
    }
    Item* item = Settable(self, index, "set_double");
    if (item) {
        *item = Item{kTypeDouble, false, 0, value, {}};
    }
    return item != nullptr;
}
int ENGINE_CALLBACK ListSetString(RefBase* self, std::size_t index, const String16* value) {
    if (MemberFails(self, "set_string", index)) {
        return 0;
    }
    // The text is copied into the entry, so the host may free or reuse its string as soon as the
    // call returns.
    Item* item = Settable(self, index, "set_string");
    if (item) {
        *item = Item{kTypeString, false, 0, 0, TextOf(value)};
    }
    return item != nullptr;
}

// The numbers are the members' positions in the struct that the host was built against; a wrong
// one would make the host call another function through a mismatched signature. Positions that are
// not set here hold null and must not be called.
RefBase* NewListRef(const std::shared_ptr<List>& list) {
    Wrapper* w = NewWrapper(Kind::List, kListValueSlots, "list");
    w->list = list;
    SetSlot(w, 1, &ListIsValid);
    SetSlot(w, 2, &ListIsOwned);
    SetSlot(w, 3, &ListIsReadOnly);
    SetSlot(w, 7, &ListSetSize);
    SetSlot(w, 8, &ListGetSize);
    SetSlot(w, 9, &ListClear);
    SetSlot(w, 11, &ListGetType);
    SetSlot(w, 13, &ListGetBool);
    SetSlot(w, 14, &ListGetInt);
    SetSlot(w, 15, &ListGetDouble);
    SetSlot(w, 16, &ListGetString);
    SetSlot(w, 21, &ListSetNull);
    SetSlot(w, 22, &ListSetBool);
    SetSlot(w, 23, &ListSetInt);
    SetSlot(w, 24, &ListSetDouble);
    SetSlot(w, 25, &ListSetString);
    return Ref(w);
}

// ---- process messages -----------------------------------------------------------------------

Message& MessageOf(RefBase* self, const char* member) {
    return *Use(self, member)->message;
}

int ENGINE_CALLBACK MessageIsValid(RefBase* self) {
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return MessageOf(self, "is_valid").valid;
}
int ENGINE_CALLBACK MessageIsReadOnly(RefBase* self) {
    if (MemberFails(self, "is_read_only")) {
        return 0;
    }
    // A message has no flag of its own; it is read-only when its argument list is.
    return MessageOf(self, "is_read_only").list->readOnly;
}
String16* ENGINE_CALLBACK MessageGetName(RefBase* self) {
    if (MemberFails(self, "get_name")) {
        return nullptr;
    }
    return NewUserFree(MessageOf(self, "get_name").name);
}
RefBase* ENGINE_CALLBACK MessageGetArgumentList(RefBase* self) {
    if (MemberFails(self, "get_argument_list")) {
        return nullptr;
    }
    // Every call makes another wrapper with its own reference to release, but over the same list,
    // so arguments set through it end up in the message.
    return NewListRef(MessageOf(self, "get_argument_list").list);
}

RefBase* NewMessageRef(const std::shared_ptr<Message>& message) {
    Wrapper* w =
        NewWrapper(Kind::Message, kProcessMessageSlots, "message " + ToUtf8(message->name));
    // The label keeps the name the message had at this moment and serves the trace alone; the name
    // itself is read from the shared message.
    w->message = message;
    SetSlot(w, 1, &MessageIsValid);
    SetSlot(w, 2, &MessageIsReadOnly);
    SetSlot(w, 4, &MessageGetName);
    SetSlot(w, 5, &MessageGetArgumentList);
    return Ref(w);
}

// ---- browser, frames, contexts --------------------------------------------------------------

int ENGINE_CALLBACK BrowserIsValid(RefBase* self) {
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return Use(self, "is_valid") != nullptr;
}
int ENGINE_CALLBACK BrowserGetIdentifier(RefBase* self) {
    if (MemberFails(self, "get_identifier")) {
        return 0;
    }
    Use(self, "get_identifier");
    // The engine plays a single browser, so one fixed identifier will do.
    return 1;
}
int ENGINE_CALLBACK BrowserIsSame(RefBase* self, RefBase* that) {
    if (MemberFails(self, "is_same")) {
        // The host gave its reference away with the call, whatever the answer. Skipping this on a
        // planned failure would make a correct host look as if it leaked.
        Consume(that, "is_same");
        return 0;
    }
    Use(self, "is_same");
    const Wrapper* other = Consume(that, "is_same");
    // With a single browser, two browser wrappers are the same browser; an object of another kind
    // or NULL is not.
    return other != nullptr && other->kind == Kind::Browser;
}
int ENGINE_CALLBACK BrowserIsPopup(RefBase* self) {
    if (MemberFails(self, "is_popup")) {
        return 0;
    }
    return Use(self, "is_popup") == nullptr;
}
int ENGINE_CALLBACK BrowserHasDocument(RefBase* self) {
    if (MemberFails(self, "has_document")) {
        return 0;
    }
    return Use(self, "has_document") != nullptr;
}
RefBase* ENGINE_CALLBACK BrowserGetMainFrame(RefBase* self) {
    if (MemberFails(self, "get_main_frame")) {
        return nullptr;
    }
    Use(self, "get_main_frame");
    return NewFrameRef(FrameById("main"));
}
RefBase* ENGINE_CALLBACK BrowserGetFocusedFrame(RefBase* self) {
    if (MemberFails(self, "get_focused_frame")) {
        return nullptr;
    }
    Use(self, "get_focused_frame");
    return NewFrameRef(FrameById("main"));
}
std::size_t ENGINE_CALLBACK BrowserGetFrameCount(RefBase* self) {
    if (MemberFails(self, "get_frame_count")) {
        return 0;
    }
    Use(self, "get_frame_count");
    // Counts the frames named so far in this round or run, even those that were merely looked up,
    // and not what a page would contain.
    return E().frames.size();
}

RefBase* NewBrowserRef() {
    Wrapper* w = NewWrapper(Kind::Browser, kBrowserSlots, "browser");
    SetSlot(w, 1, &BrowserIsValid);
    SetSlot(w, 11, &BrowserGetIdentifier);
    SetSlot(w, 12, &BrowserIsSame);
    SetSlot(w, 13, &BrowserIsPopup);
    SetSlot(w, 14, &BrowserHasDocument);
    SetSlot(w, 15, &BrowserGetMainFrame);
    SetSlot(w, 16, &BrowserGetFocusedFrame);
    SetSlot(w, 19, &BrowserGetFrameCount);
    return Ref(w);
}

Frame& FrameOf(RefBase* self, const char* member) {
    return *Use(self, member)->frame;
}

int ENGINE_CALLBACK FrameIsValid(RefBase* self) {
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return FrameOf(self, "is_valid").valid;
}
void ENGINE_CALLBACK FrameExecuteJavaScript(RefBase* self, const String16* code,
                                            const String16* url, int line) {
    // There is no planned failure here, as the member returns nothing that could fail. Nothing is
    // executed: the trace is the result. "url_null" tells a NULL URL from an empty one, which
    // TextOf makes alike, and "valid" shows whether the host addressed a frame that was already
    // gone.
    const Frame& frame = FrameOf(self, "execute_java_script");
    Trace("execute_java_script", JsonObject()
                                     .Add("frame", frame.id)
                                     .Add("code", ToUtf8(TextOf(code)))
                                     .Add("url", ToUtf8(TextOf(url)))
                                     .Add("line", line)
                                     .Add("url_null", url == nullptr)
                                     .Add("valid", frame.valid));
}
int ENGINE_CALLBACK FrameIsMain(RefBase* self) {
    if (MemberFails(self, "is_main")) {
        return 0;
    }
    return FrameOf(self, "is_main").id == "main";
}
int ENGINE_CALLBACK FrameIsFocused(RefBase* self) {
    if (MemberFails(self, "is_focused")) {
        return 0;
    }
    return FrameOf(self, "is_focused").id == "main";
}
String16* ENGINE_CALLBACK FrameGetName(RefBase* self) {
    if (MemberFails(self, "get_name")) {
        return nullptr;
    }
    // The id from the scenario serves as name and as identifier, so the frame "main" also has a
    // name here.
    return NewUserFree(ToUtf16(FrameOf(self, "get_name").id));
}
String16* ENGINE_CALLBACK FrameGetIdentifier(RefBase* self) {
    if (MemberFails(self, "get_identifier")) {
        return nullptr;
    }
    return NewUserFree(ToUtf16(FrameOf(self, "get_identifier").id));
}
RefBase* ENGINE_CALLBACK FrameGetParent(RefBase* self) {
    if (MemberFails(self, "get_parent")) {
        return nullptr;
    }
    const Frame& frame = FrameOf(self, "get_parent");
    // The frame tree has two levels: a frame other than "main" is a direct child of it, and "main"
    // has no parent.
    return frame.id == "main" ? nullptr : NewFrameRef(FrameById("main"));
}
String16* ENGINE_CALLBACK FrameGetUrl(RefBase* self) {
    if (MemberFails(self, "get_url")) {
        return nullptr;
    }
    return NewUserFree(FrameOf(self, "get_url").url);
}
RefBase* ENGINE_CALLBACK FrameGetBrowser(RefBase* self) {
    if (MemberFails(self, "get_browser")) {
        return nullptr;
    }
    // The result is not needed; the call reports the use of a released frame.
    FrameOf(self, "get_browser");
    return NewBrowserRef();
}
RefBase* ENGINE_CALLBACK FrameGetV8Context(RefBase* self) {
    if (MemberFails(self, "get_v8_context")) {
        return nullptr;
    }
    Wrapper* w = Use(self, "get_v8_context");
    // Creates the context if the scenario has not done so yet.
    return NewContextRef(ContextOf(w->frame));
}
void ENGINE_CALLBACK FrameSendProcessMessage(RefBase* self, int target, RefBase* message) {
    const Frame& frame = FrameOf(self, "send_process_message");
    if (message == nullptr) {
        TraceError("send_process_message without a message");
        return;
    }
    Wrapper* w = Of(message);
    // Holds the contents on their own, apart from the wrapper whose reference is given up next.
    const std::shared_ptr<Message> sent = w->message;
    // The host passed its reference along and must not release it again. From here a further use
    // of its pointer is reported, unless it took an extra reference before.
    Consume(message, "message of send_process_message");
    JsonObject fields;
    fields.Add("frame", frame.id).Add("target", target).Add("name", ToUtf8(sent->name));
    if (!IsWellFormed(sent->name)) {
        fields.AddRaw("name_units", UnitsJson(sent->name));
    }
    // Written before the contents are taken below; afterwards the arguments would show as an empty
    // list. An invalid frame does not stop the message, it is only noted.
    Trace("send_process_message",
          fields.AddRaw("args", ListJson(*sent->list)).Add("valid", frame.valid));
    // Sending takes the message's contents.
    sent->valid = false;
    // A list wrapper that the host kept from get_argument_list shares this list and finds it empty
    // from now on.
    sent->list->items.clear();
}

RefBase* NewFrameRef(const std::shared_ptr<Frame>& frame) {
    Wrapper* w = NewWrapper(Kind::Frame, kFrameSlots, "frame " + frame->id);
    w->frame = frame;
    SetSlot(w, 1, &FrameIsValid);
    SetSlot(w, 15, &FrameExecuteJavaScript);
    SetSlot(w, 16, &FrameIsMain);
    SetSlot(w, 17, &FrameIsFocused);
    SetSlot(w, 18, &FrameGetName);
    SetSlot(w, 19, &FrameGetIdentifier);
    SetSlot(w, 20, &FrameGetParent);
    SetSlot(w, 21, &FrameGetUrl);
    SetSlot(w, 22, &FrameGetBrowser);
    SetSlot(w, 23, &FrameGetV8Context);
    SetSlot(w, 26, &FrameSendProcessMessage);
    return Ref(w);
}

Context& ContextOfSelf(RefBase* self, const char* member) {
    return *Use(self, member)->context;
}

int ENGINE_CALLBACK ContextIsValid(RefBase* self) {
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return ContextOfSelf(self, "is_valid").valid;
}
RefBase* ENGINE_CALLBACK ContextGetBrowser(RefBase* self) {
    if (MemberFails(self, "get_browser")) {
        return nullptr;
    }
    ContextOfSelf(self, "get_browser");
    return NewBrowserRef();
}
RefBase* ENGINE_CALLBACK ContextGetFrame(RefBase* self) {
    if (MemberFails(self, "get_frame")) {
        return nullptr;
    }
    return NewFrameRef(ContextOfSelf(self, "get_frame").frame);
}
int ENGINE_CALLBACK ContextEnter(RefBase* self) {
    if (MemberFails(self, "enter")) {
        return 0;
    }
    // Entering and leaving are accepted without touching contextStack. The current context is set
    // by the engine around its callbacks, not by these two members.
    return Use(self, "enter") != nullptr;
}
int ENGINE_CALLBACK ContextExit(RefBase* self) {
    if (MemberFails(self, "exit")) {
        return 0;
    }
    return Use(self, "exit") != nullptr;
}
int ENGINE_CALLBACK ContextIsSame(RefBase* self, RefBase* that) {
    if (MemberFails(self, "is_same")) {
        Consume(that, "is_same");
        return 0;
    }
    // Sameness goes by the shared context, not by the wrapper, since two questions for one context
    // give two wrappers. After ContextCreated has run again for a frame, a context kept from
    // before is no longer the same as the new one.
    const Context* mine = &ContextOfSelf(self, "is_same");
    const Wrapper* other = Consume(that, "is_same");
    return other != nullptr && other->kind == Kind::Context && other->context.get() == mine;
}

RefBase* NewContextRef(const std::shared_ptr<Context>& context) {
    Wrapper* w = NewWrapper(Kind::Context, kV8ContextSlots, "context " + context->frame->id);
    w->context = context;
    SetSlot(w, 2, &ContextIsValid);
    SetSlot(w, 3, &ContextGetBrowser);
    SetSlot(w, 4, &ContextGetFrame);
    SetSlot(w, 6, &ContextEnter);
    SetSlot(w, 7, &ContextExit);
    SetSlot(w, 8, &ContextIsSame);
    return Ref(w);
}

// ---- V8 values ------------------------------------------------------------------------------

const V8& V8Of(RefBase* self, const char* member) {
    return Use(self, member)->v8;
}
bool IsType(RefBase* self, V8::Type type, const char* member) {
    if (MemberFails(self, member)) {
        return false;
    }
    // Planned failures answer no here, so during a fault sweep a value may deny the type it really
    // has.
    return V8Of(self, member).type == type;
}

int ENGINE_CALLBACK V8IsValid(RefBase* self) {
    if (MemberFails(self, "is_valid")) {
        return 0;
    }
    return !Use(self, "is_valid")->dead;
}
int ENGINE_CALLBACK V8IsUndefined(RefBase* self) {
    return IsType(self, V8::Type::Undefined, "is_undefined");
}
int ENGINE_CALLBACK V8IsNull(RefBase* self) {
    return IsType(self, V8::Type::Null, "is_null");
}
int ENGINE_CALLBACK V8IsBool(RefBase* self) {
    return IsType(self, V8::Type::Bool, "is_bool");
}
int ENGINE_CALLBACK V8IsInt(RefBase* self) {
    return IsType(self, V8::Type::Int, "is_int");
}
int ENGINE_CALLBACK V8IsUInt(RefBase* self) {
    if (MemberFails(self, "is_uint")) {
        return 0;
    }
    const V8& v = V8Of(self, "is_uint");
    // The number types overlap: 5 is an int, an unsigned int and a double, -1 is an int and a
    // double, and 2.5 is a double alone. A host that asks for double first would miss the
    // integers.
    return v.type == V8::Type::Int && v.integer >= 0;
}
int ENGINE_CALLBACK V8IsDouble(RefBase* self) {
    if (MemberFails(self, "is_double")) {
        return 0;
    }
    const V8& v = V8Of(self, "is_double");
    return v.type == V8::Type::Double || v.type == V8::Type::Int;
}
int ENGINE_CALLBACK V8IsDate(RefBase* self) {
    if (MemberFails(self, "is_date")) {
        return 0;
    }
    return Use(self, "is_date") == nullptr;
}
int ENGINE_CALLBACK V8IsString(RefBase* self) {
    return IsType(self, V8::Type::String, "is_string");
}
int ENGINE_CALLBACK V8IsObject(RefBase* self) {
    return IsType(self, V8::Type::Object, "is_object");
}
// Answers no for four members at once, slots 11 to 14. They share one name in the trace and in the
// fault plan.
int ENGINE_CALLBACK V8IsNot(RefBase* self) {
    if (MemberFails(self, "is_array/function")) {
        return 0;
    }
    return Use(self, "is_array/function") == nullptr;
}
int ENGINE_CALLBACK V8GetBool(RefBase* self) {
    if (MemberFails(self, "get_bool_value")) {
        return 0;
    }
    return V8Of(self, "get_bool_value").boolean;
}
int32_t ENGINE_CALLBACK V8GetInt(RefBase* self) {
    if (MemberFails(self, "get_int_value")) {
        return 0;
    }
    // The field is read whatever the type is; it holds 0 unless the value is an integer.
    return V8Of(self, "get_int_value").integer;
}
uint32_t ENGINE_CALLBACK V8GetUInt(RefBase* self) {
    if (MemberFails(self, "get_uint_value")) {
        return 0;
    }
    // A negative integer wraps modulo 2^32, so -1 reads as 4294967295. The host has to ask is_uint
    // first.
    return static_cast<uint32_t>(V8Of(self, "get_uint_value").integer);
}
double ENGINE_CALLBACK V8GetDouble(RefBase* self) {
    if (MemberFails(self, "get_double_value")) {
        return 0;
    }
    const V8& v = V8Of(self, "get_double_value");
    // An integer keeps its number in another field, so it is converted here; `number` would give
    // 0.
    return v.type == V8::Type::Int ? v.integer : v.number;
}
// Only a string value has text (the runtime's rule); an empty one crosses as NULL.
String16* ENGINE_CALLBACK V8GetString(RefBase* self) {
    if (MemberFails(self, "get_string_value")) {
        return nullptr;
    }
    const V8& v = V8Of(self, "get_string_value");
    return v.type == V8::Type::String ? NewUserFree(v.text) : nullptr;
}
int ENGINE_CALLBACK V8IsUserCreated(RefBase* self) {
    if (MemberFails(self, "is_user_created")) {
        return 0;
    }
    return Use(self, "is_user_created") == nullptr;
}

RefBase* NewV8Ref(const V8& value, const std::string& label) {
    Wrapper* w = NewWrapper(Kind::V8Value, kV8ValueSlots, "value " + label);
    // The wrapper copies the value, as nothing can change it afterwards. Lists and messages are
    // shared instead, because the host can alter them.
    w->v8 = value;
    SetSlot(w, 1, &V8IsValid);
    SetSlot(w, 2, &V8IsUndefined);
    SetSlot(w, 3, &V8IsNull);
    SetSlot(w, 4, &V8IsBool);
    SetSlot(w, 5, &V8IsInt);
    SetSlot(w, 6, &V8IsUInt);
    SetSlot(w, 7, &V8IsDouble);
    SetSlot(w, 8, &V8IsDate);
    SetSlot(w, 9, &V8IsString);
    SetSlot(w, 10, &V8IsObject);
    SetSlot(w, 11, &V8IsNot);
    SetSlot(w, 12, &V8IsNot);
    SetSlot(w, 13, &V8IsNot);
    SetSlot(w, 14, &V8IsNot);
    SetSlot(w, 16, &V8GetBool);
    SetSlot(w, 17, &V8GetInt);
    SetSlot(w, 18, &V8GetUInt);
    SetSlot(w, 19, &V8GetDouble);
    SetSlot(w, 21, &V8GetString);
    SetSlot(w, 22, &V8IsUserCreated);
    return Ref(w);
}

// A string value given compactly: `value` repeated `count` times ("string_repeat"), or UTF-16
// code units one by one ("utf16"), which is the only way to hand over unpaired surrogates.
std::u16string RepeatedText(const JsonValue& typed) {
    // "ab" with a count of 3 gives ababab. A scenario can describe a very long string in one short
    // line this way.
    const std::u16string unit = ToUtf16(typed["value"].Text());
    const auto count = static_cast<std::size_t>(typed["count"].number);
    std::u16string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

std::u16string UnitsText(const JsonValue& typed) {
    std::u16string text;
    for (const JsonValue& unit : typed["units"].items) {
        // The units are taken as they are, with no check for pairs, so the single number 55296
        // gives a lone D800.
        text.push_back(static_cast<char16_t>(unit.number));
    }
    return text;
}

// Turns one typed scenario value into a value for the host. An unknown or missing type leaves it
// undefined and is not reported.
V8 V8FromJson(const JsonValue& typed) {
    V8 v;
    const std::string type = typed["type"].Text();
    const JsonValue& value = typed["value"];
    if (type == "string") {
        v.type = V8::Type::String;
        v.text = ToUtf16(value.Text());
    } else if (type == "string_repeat") {
        v.type = V8::Type::String;
        v.text = RepeatedText(typed);
    } else if (type == "utf16") {
        v.type = V8::Type::String;
        v.text = UnitsText(typed);
    } else if (type == "int") {
        v.type = V8::Type::Int;
        v.integer = static_cast<int>(value.number);
    } else if (type == "double") {
        v.type = V8::Type::Double;
        v.number = value.number;
    } else if (type == "bool") {
        v.type = V8::Type::Bool;
        v.boolean = value.boolean;
    } else if (type == "null") {
        v.type = V8::Type::Null;
    } else if (type == "object") {
        v.type = V8::Type::Object;
    }
    return v;
}

// The values of an `args` array; {"type":"repeat","count":N,"value":{...}} stands for N copies
// of one typed value at consecutive indexes.
std::vector<V8> ArgumentsFromJson(const JsonValue& args) {
    std::vector<V8> values;
    for (const JsonValue& typed : args.items) {
        if (typed["type"].Text() == "repeat") {
            // The inner value is converted once and copied. It must be a plain typed value: a
            // repeat inside a repeat is not unfolded and would come out as undefined.
            const V8 value = V8FromJson(typed["value"]);
            values.insert(values.end(), static_cast<std::size_t>(typed["count"].number), value);
        } else {
            values.push_back(V8FromJson(typed));
        }
    }
    return values;
}

const char* TypeName(V8::Type type) {
    switch (type) {
    case V8::Type::Null:
        return "null";
    case V8::Type::Bool:
        return "bool";
    case V8::Type::Int:
        return "int";
    case V8::Type::Double:
        return "double";
    case V8::Type::String:
        return "string";
    case V8::Type::Object:
        return "object";
    default:
        return "undefined";
    }
}

Item ItemFromV8(const V8& v) {
    switch (v.type) {
    case V8::Type::String:
        return Item{kTypeString, false, 0, 0, v.text};
    case V8::Type::Int:
        return Item{kTypeInt, false, v.integer, 0, {}};
    case V8::Type::Double:
        return Item{kTypeDouble, false, 0, v.number, {}};
    case V8::Type::Bool:
        return Item{kTypeBool, v.boolean, 0, 0, {}};
    default:
        // Undefined, null and object values arrive in a message as null entries, since Item has no
        // form for them.
        return Item{};
    }
}

// ---- the host's objects ---------------------------------------------------------------------

void CheckClientSize(RefBase* object, std::size_t slots, const char* what) {
    // The size must match exactly. A different one means that the host was built for another
    // layout, and reading a slot from it would call a wrong function; so the process ends here
    // with code 3. NULL passes, as a missing object has no layout.
    if (object != nullptr && object->size != ObjectSize(slots)) {
        Trace("fatal", JsonObject()
                           .Add("message", std::string("invalid base.size of ") + what)
                           .Add("size", static_cast<long long>(object->size))
                           .Add("expected", static_cast<long long>(ObjectSize(slots))));
        ExitProcess(3);
    }
}

// Asks the application for its render-process handler, as the runtime does before each event;
// the caller releases the returned reference.
RefBase* RenderProcessHandler(RefBase* app) {
    // The host may leave the member unset or return NULL. Both give NULL here, and the callers
    // then skip the event.
    auto get = reinterpret_cast<GetRenderProcessHandlerFn>(
        ClientSlot(app, app_slot::get_render_process_handler));
    RefBase* handler = get ? get(app) : nullptr;
    CheckClientSize(handler, kRenderProcessHandlerSlots, "cef_render_process_handler_t");
    return handler;
}

void ReleaseClient(RefBase* object) {
    // NULL is tolerated, so callers can release on every path without asking first.
    if (object != nullptr) {
        object->release(object);
    }
}

void TraceCallback(const char* name, const std::string& frame = {}) {
    JsonObject fields;
    fields.Add("name", name);
    if (!frame.empty()) {
        fields.Add("frame", frame);
    }
    Trace("callback", fields);
}

// ---- custom schemes -------------------------------------------------------------------------

// The registrar that the engine lends to on_register_custom_schemes, for that call only. Like the
// runtime's, it refuses a scheme it already has and the schemes it handles itself.
struct SchemeRegistrarC {
    ScopedBase base;
    AddCustomSchemeFn add_custom_scheme;
};
// The host sees the registrar as two base members followed by its functions, each the size of a
// pointer. Padding or an added member would shift what it calls, and this stops the build.
static_assert(sizeof(SchemeRegistrarC) == (2 + kSchemeRegistrarSlots) * sizeof(void*));

struct SchemeRegistrar {
    SchemeRegistrarC c; // first, so that the host's pointer converts back
    // True only while on_register_custom_schemes runs; a host that kept the pointer is found out
    // by it.
    bool lent = true;
    // The names accepted during this call, by which a repeated one is refused.
    std::set<std::u16string> registered;
};

bool IsEngineScheme(const std::u16string& name) {
    static const char16_t* const kOwn[] = {
        u"http", u"https", u"ws",         u"wss",        u"ftp",    u"file",    u"data",
        u"blob", u"about", u"javascript", u"filesystem", u"chrome", u"devtools"};
    for (const char16_t* own : kOwn) {
        if (name == own) {
            return true;
        }
    }
    return false;
}

void ENGINE_CALLBACK RegistrarDelete(ScopedBase*) {
    // A scoped object belongs to whoever lent it, so the host has no reason to call this; it is
    // reported and nothing is destroyed.
    TraceError("the host destroyed the engine's scheme registrar");
}

int ENGINE_CALLBACK RegistrarAddCustomScheme(ScopedBase* self, const String16* schemeName,
                                             int options) {
    auto* registrar = reinterpret_cast<SchemeRegistrar*>(self);
    const std::u16string name = TextOf(schemeName);
    if (!registrar->lent) {
        TraceError("add_custom_scheme after on_register_custom_schemes: " + ToUtf8(name));
        return 0;
    }
    // The insertion comes last, so a name that fails the first two tests is not remembered. The
    // first registration of a scheme gives 1, the same name again gives 0, and "https" gives 0
    // even the first time.
    const int result =
        !name.empty() && !IsEngineScheme(name) && registrar->registered.insert(name).second;
    Trace("register_custom_scheme",
          JsonObject().Add("name", ToUtf8(name)).Add("options", options).Add("result", result));
    return result;
}

// Asks the application for the process's custom schemes, as the runtime does in every process.
void RegisterCustomSchemes(RefBase* app) {
    auto fn = reinterpret_cast<OnRegisterCustomSchemesFn>(
        ClientSlot(app, app_slot::on_register_custom_schemes));
    if (fn == nullptr) {
        return;
    }
    // Kept after the call, so that a late use is reported instead of crashing.
    static SchemeRegistrar registrar;
    // Starts afresh with an empty set of names and opens the registrar for the call below.
    registrar = SchemeRegistrar{
        {{sizeof(SchemeRegistrarC), &RegistrarDelete}, &RegistrarAddCustomScheme}, true, {}};
    TraceCallback("on_register_custom_schemes");
    fn(app, &registrar.c.base);
    // The pointer the host was given still leads to valid memory, but from here on its use is
    // reported.
    registrar.lent = false;
}

// ---- scenario -------------------------------------------------------------------------------

void WebKitInitialized(RefBase* app) {
    RefBase* handler = RenderProcessHandler(app);
    if (auto fn = handler ? reinterpret_cast<OnWebKitInitializedFn>(
                                ClientSlot(handler, handler_slot::on_web_kit_initialized))
                          : nullptr) {
        TraceCallback("on_web_kit_initialized");
        fn(handler);
    }
    ReleaseClient(handler);
}

// A new context in the frame; with `url`, the frame has loaded a document of that URL.
void ContextCreated(RefBase* app, const JsonValue& step) {
    const std::string frameId = step["frame"].Text();
    const std::shared_ptr<Frame> frame = FrameById(frameId);
    if (step["url"].type == JsonValue::Type::String) {
        frame->url = ToUtf16(step["url"].Text());
    }
    // A new object even if the frame had a context, as after a page load. References to the
    // earlier one stay usable but are no longer the frame's context.
    frame->context = std::make_shared<Context>();
    frame->context->frame = frame;
    RefBase* handler = RenderProcessHandler(app);
    if (auto fn = handler ? reinterpret_cast<OnContextCreatedFn>(
                                ClientSlot(handler, handler_slot::on_context_created))
                          : nullptr) {
        TraceCallback("on_context_created", frameId);
        // Makes this the context that cef_v8_context_get_current_context returns while the host's
        // callback runs.
        E().contextStack.push_back(frame->context);
        const std::string call = "on_context_created " + frameId + ": ";
        // Made in statements of their own, not inside the call, because C++ leaves the order of
        // arguments open and the numbering of a sweep needs the same order in every round. The
        // three references belong to the host, which must release them.
        RefBase* browser = Handed(NewBrowserRef(), call + "browser");
        RefBase* frameRef = Handed(NewFrameRef(frame), call + "frame");
        RefBase* context = Handed(NewContextRef(frame->context), call + "context");
        fn(handler, browser, frameRef, context);
        E().contextStack.pop_back();
    }
    // Released whether or not the callback was there, since the handler was handed over with a
    // reference.
    ReleaseClient(handler);
}

void ProcessMessage(RefBase* app, const JsonValue& step) {
    const std::string frameId = step["frame"].Text();
    auto message = std::make_shared<Message>();
    message->name = ToUtf16(step["name"].Text());
    // The arguments are filled in directly, not through the list's members, so they count neither
    // as calls nor as answers.
    for (const V8& arg : ArgumentsFromJson(step["args"])) {
        message->list->items.push_back(ItemFromV8(arg));
    }
    message->list->readOnly = true; // a received message can only be read
    RefBase* handler = RenderProcessHandler(app);
    bool handled = false;
    if (auto fn = handler ? reinterpret_cast<OnProcessMessageReceivedFn>(
                                ClientSlot(handler, handler_slot::on_process_message_received))
                          : nullptr) {
        TraceCallback("on_process_message_received", frameId);
        const std::string call = "on_process_message_received " + frameId + ": ";
        RefBase* browser = Handed(NewBrowserRef(), call + "browser");
        RefBase* frame = Handed(NewFrameRef(FrameById(frameId)), call + "frame");
        RefBase* received = Handed(NewMessageRef(message), call + "message");
        handled = fn(handler, browser, frame, kPidBrowser, received) != 0;
    }
    ReleaseClient(handler);
    // Traced even when the host has no handler or no such callback, with "handled" false, so every
    // message step leaves a result.
    Trace("message_result", JsonObject()
                                .Add("frame", frameId)
                                .Add("name", step["name"].Text())
                                .Add("handled", handled));
}

void CallNative(const JsonValue& step) {
    const std::string function = step["function"].Text();
    const std::string extension = step["extension"].Text();
    RefBase* handler = nullptr;
    // The loop runs to the end on purpose: if a name was registered twice, the later handler is
    // taken.
    for (const Extension& e : E().extensions) {
        if (e.name == extension) {
            handler = e.handler;
        }
    }
    if (handler == nullptr) {
        // The step still leaves an "execute_result", with an "error" field that tells this case
        // from a handler that declined the call.
        Trace("execute_result", JsonObject()
                                    .Add("function", function)
                                    .Add("handled", false)
                                    .Add("retval", false)
                                    .Add("exception", "")
                                    .Add("error", "extension not registered"));
        return;
    }
    const std::shared_ptr<Frame> frame = FrameById(step["frame"].Text());
    // The function runs as if called from the frame's page, so that frame's context is the current
    // one during the call.
    E().contextStack.push_back(ContextOf(frame));
    const std::string call = "execute " + function + ": ";
    const std::u16string name = ToUtf16(function);
    // A null `dtor` marks the text as borrowed: it lives in `name` until the call is over, and the
    // host must not free it.
    String16 nameString{const_cast<char16_t*>(name.c_str()), name.size(), nullptr};
    const String16* nameArgument = Handed(&nameString, call + "name");
    V8 global;
    global.type = V8::Type::Object;
    RefBase* object = Handed(NewV8Ref(global, "this"), call + "object");
    std::vector<RefBase*> arguments;
    for (const V8& arg : ArgumentsFromJson(step["args"])) {
        // Taken before the push, so the size is the index of the argument about to be added. It
        // names the argument in the wrapper's label as well as in the fault plan.
        const std::string index = std::to_string(arguments.size());
        arguments.push_back(Handed(NewV8Ref(arg, "argument " + index + " " + TypeName(arg.type)),
                                   call + "argument " + index));
    }
    // The two outputs start empty, so anything found in them afterwards was put there by the host.
    String16 exception{nullptr, 0, nullptr};
    RefBase* retval = nullptr;
    auto execute = reinterpret_cast<V8ExecuteFn>(ClientSlot(handler, v8_handler_slot::execute));
    const int handled =
        execute(handler, nameArgument, object, arguments.size(),
                arguments.empty() ? nullptr : arguments.data(), &retval, &exception);
    E().contextStack.pop_back();
    // Written before the clean-up below, while the exception's text still exists. The object and
    // the arguments are not released here: these references went to the host with the call.
    Trace("execute_result", JsonObject()
                                .Add("function", function)
                                .Add("handled", handled != 0)
                                .Add("retval", retval != nullptr)
                                .Add("exception", ToUtf8(TextOf(&exception))));
    // The host hands the return value over with a reference. Passing one of its arguments back
    // without an extra reference and then releasing that argument shows up here as a released
    // object.
    Consume(retval, "retval");
    // The text is freed through the function that came with it, since the engine cannot know how
    // the host allocated it.
    if (exception.dtor != nullptr && exception.str != nullptr) {
        exception.dtor(exception.str);
    }
}

void TraceProcessProbes() {
    const TProcessProbes probes = ProbeProcess();
    // Room enough for 0x, sixteen hexadecimal digits and the NUL, which make 19.
    char highest[24];
    std::snprintf(highest, sizeof highest, "0x%llx",
                  static_cast<unsigned long long>(probes.highestReservation));
    Trace(
        "process_probe",
        JsonObject()
            .Add("reserved_above_2gib", probes.reservedAbove2Gib)
            .Add("highest_reservation", std::string(highest))
            .Add("reserved_mib", static_cast<long long>(probes.reservedMib))
            .Add("caller_stack_kib", static_cast<long long>(probes.callerStackKib))
            .Add("default_thread_stack_kib", static_cast<long long>(probes.defaultThreadStackKib)));
}

std::vector<JsonValue> ReadScenario() {
    std::vector<JsonValue> steps;
    const std::wstring path = EnvironmentValue(L"WREN_TEST_ENGINE_SCENARIO");
    if (path.empty()) {
        return steps;
    }
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string line;
    // One step per line. The file is read in binary mode, so a line may keep its \r, and the blank
    // test counts that as empty.
    while (std::getline(file, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        try {
            steps.push_back(ParseJson(line));
        } catch (const std::exception& e) {
            // A malformed line costs just its own step; the error is in the trace and the lines
            // behind it still play.
            TraceError(std::string("scenario: ") + e.what());
        }
    }
    return steps;
}

void PlayStep(RefBase* app, const JsonValue& step) {
    const std::string op = step["op"].Text();
    if (op == "webkit_initialized") {
        WebKitInitialized(app);
    } else if (op == "context_created") {
        ContextCreated(app, step);
    } else if (op == "process_message") {
        ProcessMessage(app, step);
    } else if (op == "call") {
        CallNative(step);
    } else if (op == "probe_process") {
        TraceProcessProbes();
    } else if (op == "invalidate_frame") {
        // Wrappers the host already holds share the frame, so their next is_valid answers no. An
        // id that was never used creates a frame that is invalid from the start.
        FrameById(step["frame"].Text())->valid = false;
    } else if (op != "sweep") { // "sweep" only marks where the swept steps begin
        TraceError("scenario: unknown op " + op);
    }
}

// The engine's rule: switch names are lower-cased, the last occurrence counts.
std::string ProcessTypeFromCommandLine() {
    // The variable overrides the command line, so a test can play a child kind without starting
    // the process as one.
    const std::wstring forced = EnvironmentValue(L"WREN_TEST_ENGINE_PROCESS_TYPE");
    if (!forced.empty()) {
        return ToUtf8(std::u16string(forced.begin(), forced.end()));
    }
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring type;
    for (int i = 1; i < count; ++i) {
        std::wstring arg = argv[i];
        // For --TYPE=Renderer the name is lower-cased to --type and the value stays Renderer. A
        // --type without an equals sign is passed over and does not undo an earlier one.
        const std::size_t equals = arg.find(L'=');
        std::wstring name = arg.substr(0, equals);
        for (wchar_t& c : name) {
            c = static_cast<wchar_t>(towlower(c));
        }
        if (name == L"--type" && equals != std::wstring::npos) {
            type = arg.substr(equals + 1);
        }
    }
    // The argument array and its strings are one block, so a single call frees them.
    LocalFree(argv);
    return ToUtf8(std::u16string(type.begin(), type.end()));
}

// What the engine had handed out at a moment: references and userfree strings from then on are
// counted apart.
struct ReferenceMark {
    // A position in Engine::wrappers; what lies before it was handed out earlier.
    std::size_t wrappers = 0;
    // A copy of the set and not a number, because strings leave the set when they are freed.
    std::set<String16*> strings;
};

ReferenceMark MarkReferences() {
    return {E().wrappers.size(), E().userfree};
}

// The references and userfree strings handed out since `since` that the host still holds.
void TraceOutstandingReferences(const ReferenceMark& since = {}, JsonObject fields = {}) {
    long long outstanding = 0;
    std::string details;
    for (std::size_t i = since.wrappers; i < E().wrappers.size(); ++i) {
        const Wrapper& w = *E().wrappers[i];
        if (!w.dead && w.count > 0) {
            // Two references left on one wrapper add 2 to the total and show as "frame main x2",
            // so the label tells which object leaked and how often.
            outstanding += w.count;
            AppendElement(details, JsonQuote(w.label + " x" + std::to_string(w.count)));
        }
    }
    for (String16* s : E().userfree) {
        // A string that was already out at the mark is left to the account of an earlier round.
        if (since.strings.count(s) == 0) {
            ++outstanding;
            AppendElement(
                details, JsonQuote("userfree string " + ToUtf8(std::u16string(s->str, s->length))));
        }
    }
    Trace("refs", fields.Add("outstanding", outstanding).AddRaw("details", "[" + details + "]"));
}

void ReleaseExtensions() {
    for (Extension& e : E().extensions) {
        // Gives back the reference taken at registration. The list is emptied afterwards, so a
        // second call releases nothing twice.
        ReleaseClient(e.handler);
    }
    E().extensions.clear();
}

// ---- rounds of a fault sweep (WREN_TEST_ENGINE_FAULT=sweep, FaultPlan.h) ----------------------

// Plays the scenario in rounds: round 0 fails nothing and counts the answers of the swept steps
// (those after the step {"op":"sweep"}, or all), round k fails the k-th of them. The steps before
// the marker play unswept at the start of every round and put the host back into the same state;
// every round ends with the engine as it was before it (no extension, no frame) and with its own
// account of the references it handed out.
void PlayRounds(RefBase* app, const std::vector<JsonValue>& steps) {
    // The first marker divides the steps; without one the first part is empty and everything is
    // swept.
    const auto marker = std::find_if(steps.begin(), steps.end(), [](const JsonValue& step) {
        return step["op"].Text() == "sweep";
    });
    const auto preludeEnd = marker == steps.end() ? steps.begin() : marker;
    const auto sweptBegin = marker == steps.end() ? steps.begin() : marker + 1;
    FaultPlan& plan = FaultPlan::Current();
    // Only round 0 is certain. Its count then extends the loop: 12 answers make 13 rounds,
    // numbered 0 to 12, and a scenario without answers ends after round 0.
    long long rounds = 1;
    for (long long round = 0; round < rounds; ++round) {
        plan.BeginRound(round);
        Trace("round", JsonObject().Add("index", round));
        // Taken before the unswept steps, so what they hand out belongs to the account of this
        // round too.
        const ReferenceMark mark = MarkReferences();
        for (auto step = steps.begin(); step != preludeEnd; ++step) {
            PlayStep(app, *step);
        }
        Trace("swept");
        plan.CountFromHere(true);
        for (auto step = sweptBegin; step != steps.end(); ++step) {
            PlayStep(app, *step);
        }
        plan.CountFromHere(false);
        if (round == 0) {
            // Read once, in the round without a failure. A failing answer can change the host's
            // path, so the count of a later round would not do as a limit.
            rounds += plan.AnswersCounted();
        }
        // The handlers go before the account is made, because the host may release engine objects
        // along with them; otherwise such references would look like leaks.
        ReleaseExtensions();
        // The next round starts with new frames and a frame count of zero. Wrappers that are still
        // held keep their own frames alive.
        E().frames.clear();
        TraceOutstandingReferences(mark, JsonObject().Add("round", round));
    }
}

void PlayScenario(RefBase* app) {
    const std::vector<JsonValue> steps = ReadScenario();
    if (FaultPlan::Current().Sweeping()) {
        PlayRounds(app, steps);
        return;
    }
    for (const JsonValue& step : steps) {
        PlayStep(app, step);
    }
}

} // namespace
} // namespace testengine

using namespace testengine;

// ---- exports --------------------------------------------------------------------------------

ENGINE_EXPORT const char* cef_api_hash(int version, int entry) {
    Trace("api_hash", JsonObject().Add("version", version).Add("entry", entry));
    // Set before the version is judged: a host that was refused has still called in the right
    // order, and NoteCall does not blame it.
    E().hashCalled = true;
    if (ExportFails("cef_api_hash")) {
        return nullptr;
    }
    // The version must be the one this engine was built for, and once one is accepted no other can
    // follow.
    if (version != ENGINE_API_VERSION || (E().apiVersion != -1 && E().apiVersion != version)) {
        return nullptr;
    }
    E().apiVersion = version;
    if (entry == 0 || entry == 1) {
        return ENGINE_API_HASH;
    }
    return entry == 2 ? "0123456789abcdef0123456789abcdef01234567" : nullptr;
}

ENGINE_EXPORT int cef_api_version() {
    TraceCall("cef_api_version");
    // Also -1 as long as no version was accepted, so a planned failure looks like a missing hash
    // call.
    return ExportFails("cef_api_version") ? -1 : E().apiVersion;
}

#ifdef ENGINE_VERSION_INFO
// The runtime's version numbers: CEF major, minor, patch, commit number, then Chromium major,
// minor, build, patch; 0 for any other entry.
ENGINE_EXPORT int cef_version_info(int entry) {
    TraceCall("cef_version_info");
    if (ExportFails("cef_version_info")) {
        return 0;
    }
    constexpr int kNumbers[] = {ENGINE_VERSION_INFO};
    static_assert(sizeof(kNumbers) / sizeof(kNumbers[0]) == 8, "eight version numbers");
    return entry >= 0 && entry < 8 ? kNumbers[entry] : 0;
}
#endif

ENGINE_EXECUTE_PROCESS_EXPORT int cef_execute_process(const MainArgs* args, RefBase* app,
                                                      void* sandbox) {
    NoteCall("cef_execute_process");
    const std::string type = ProcessTypeFromCommandLine();
    Trace("execute_process",
          JsonObject()
              .Add("type", type)
              .Add("app", app != nullptr)
              .Add("instance", args != nullptr && args->instance == GetModuleHandleW(nullptr))
              .Add("sandbox", sandbox != nullptr));
    // Checked before a slot of the application is read, as the lookups below depend on its layout.
    CheckClientSize(app, kAppSlots, "cef_app_t");
    int code = 0;
    // An empty type decides first, so a browser process does not count as an answer that could
    // fail.
    if (type.empty() || ExportFails("cef_execute_process")) {
        code = -1; // the browser process; or the child fails before anything runs
    } else {
        if (app != nullptr) {
            if (auto fn = reinterpret_cast<OnBeforeCommandLineProcessingFn>(
                    ClientSlot(app, app_slot::on_before_command_line_processing))) {
                const std::u16string kind = ToUtf16(type);
                // Borrowed like the name in CallNative: `kind` holds the characters until the
                // callback returns.
                String16 typeString{const_cast<char16_t*>(kind.c_str()), kind.size(), nullptr};
                TraceCallback("on_before_command_line_processing");
                const std::string call = "on_before_command_line_processing: ";
                const String16* typeArgument = Handed(&typeString, call + "process_type");
                // This wrapper has reference counting but no members, so the host may hold and
                // release a command line, not read it.
                RefBase* commandLine = Handed(Ref(NewWrapper(Kind::CommandLine, 0, "command line")),
                                              call + "command_line");
                fn(app, typeArgument, commandLine);
            }
            // Follows the command line callback and precedes the scenario, so the schemes are
            // known before the first renderer event.
            RegisterCustomSchemes(app);
        }
        // Played in every child kind: the host gives the renderer events only where it should.
        if (app != nullptr) {
            // cef_register_extension accepts handlers while this is set, that is, during the
            // scenario of these two child kinds.
            E().inRenderer = type == "renderer" || type == "zygote";
            PlayScenario(app);
            E().inRenderer = false;
        }
    }
    // The extension handlers and then the application go before the count, so that references the
    // host drops along with them are no longer outstanding. This path is also taken when nothing
    // ran.
    ReleaseExtensions();
    ReleaseClient(app); // the reference the host gave away
    TraceOutstandingReferences();
    Trace("exit", JsonObject().Add("code", code));
    return code;
}

ENGINE_EXPORT int cef_register_extension(const String16* name, const String16* code,
                                         RefBase* handler) {
    NoteCall("cef_register_extension");
    CheckClientSize(handler, kV8HandlerSlots, "cef_v8_handler_t");
    if (ExportFails("cef_register_extension")) {
        ReleaseClient(handler); // a refused handler is released, as by the runtime
        return 0;
    }
    // Outside the renderer the registration is refused with 0, and the handler's reference is
    // given back below.
    const int result = E().inRenderer ? 1 : 0;
    Trace("register_extension", JsonObject()
                                    .Add("name", ToUtf8(TextOf(name)))
                                    .Add("code", ToUtf8(TextOf(code)))
                                    .Add("handler", handler != nullptr)
                                    .Add("result", result));
    if (result && handler != nullptr) {
        // The reference passed in is kept rather than released, so the handler lives until
        // ReleaseExtensions. A registration without a handler succeeds but is not recorded, and
        // calls to it report the extension as not registered.
        E().extensions.push_back({ToUtf8(TextOf(name)), handler});
    } else {
        ReleaseClient(handler);
    }
    return result;
}

#ifndef ENGINE_WITHOUT_MESSAGE_CREATE
ENGINE_EXPORT RefBase* cef_process_message_create(const String16* name) {
    NoteCall("cef_process_message_create");
    if (ExportFails("cef_process_message_create")) {
        return nullptr;
    }
    auto message = std::make_shared<Message>();
    message->name = TextOf(name);
    // The new message has an empty list that can be written, unlike a received one. The host owns
    // the reference until it releases or sends the message.
    return NewMessageRef(message);
}
#endif

ENGINE_EXPORT RefBase* cef_v8_context_get_current_context() {
    NoteCall("cef_v8_context_get_current_context");
    if (ExportFails("cef_v8_context_get_current_context")) {
        return nullptr;
    }
    // Outside a callback there is no current context, and the answer is NULL. Otherwise every call
    // gives a further reference to release.
    return E().contextStack.empty() ? nullptr : NewContextRef(E().contextStack.back());
}

ENGINE_EXPORT int cef_string_utf16_set(const char16_t* src, std::size_t length, String16* output,
                                       int copy) {
    NoteCall("cef_string_utf16_set");
    // The earlier content goes first, and the output is emptied before anything can fail. After a
    // failure the host finds an empty string, not a pointer to freed text. The output must
    // therefore be initialised when it comes in.
    if (output->dtor != nullptr && output->str != nullptr) {
        output->dtor(output->str);
    }
    *output = String16{nullptr, 0, nullptr};
    if (ExportFails("cef_string_utf16_set")) {
        return 0; // as when the runtime cannot allocate the copy
    }
    // Setting empty text counts as a success and leaves a null pointer, in line with the way empty
    // strings are handed out.
    if (src == nullptr || length == 0) {
        return 1;
    }
    // A copy belongs to the output and brings its own `dtor`. Without one the output borrows
    // `src`, which must then outlive it, and the null `dtor` keeps a later clear from freeing it.
    if (copy) {
        *output = String16{CopyChars(std::u16string(src, length)), length, &DeleteChars};
    } else {
        *output = String16{const_cast<char16_t*>(src), length, nullptr};
    }
    return 1;
}

ENGINE_EXPORT void cef_string_utf16_clear(String16* str) {
    NoteCall("cef_string_utf16_clear");
    // Borrowed characters have no `dtor` and are left alone. Emptying the struct makes a second
    // clear harmless; the struct itself stays with the host.
    if (str->dtor != nullptr && str->str != nullptr) {
        str->dtor(str->str);
    }
    *str = String16{nullptr, 0, nullptr};
}

ENGINE_EXPORT String16* cef_string_userfree_utf16_alloc() {
    NoteCall("cef_string_userfree_utf16_alloc");
    if (ExportFails("cef_string_userfree_utf16_alloc")) {
        return nullptr;
    }
    auto* s = new String16{nullptr, 0, nullptr};
    // Entered like the strings from NewUserFree, so an allocation that the host never frees is
    // listed as outstanding even while it is empty.
    E().userfree.insert(s);
    return s;
}

ENGINE_EXPORT void cef_string_userfree_utf16_free(String16* str) {
    NoteCall("cef_string_userfree_utf16_free");
    // Removing the entry is the test: a foreign pointer, NULL or a string freed before is not in
    // the set, so it is reported and its memory is not touched.
    if (E().userfree.erase(str) == 0) {
        TraceError("cef_string_userfree_utf16_free of a string the engine did not hand out");
        return;
    }
    // The characters go through their own `dtor`, as the host may have filled the string itself;
    // then the struct is deleted, which the engine allocated.
    if (str->dtor != nullptr && str->str != nullptr) {
        str->dtor(str->str);
    }
    delete str;
}

// The detach tells how the runtime went: a FreeLibrary passes no reserved pointer, the end of
// the process passes one. A host must keep the runtime loaded once the engine ran, since the
// engine's threads may still run its code until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) {
        // Tracing here depends on an environment variable and a file alone, not on the engine's
        // state, which may already be destroyed while the process ends.
        Trace("unload",
              JsonObject().Add("by", reserved == nullptr ? "free_library" : "process_exit"));
    }
    return TRUE;
}
