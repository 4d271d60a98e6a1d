#include "XmlDocument.h"

#include "wren/SystemError.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>
#include <vector>

namespace {

// Msxml2.DOMDocument.6.0 and the interfaces we ask it for (the mingw headers lack the ids).
constexpr CLSID kDomDocument60 = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
constexpr IID kIidDomDocument2 = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomNode = {
    0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomElement = {
    0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Owner of a BSTR.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text)
        : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
        if (value_ == nullptr) {
            throw EOleSysError(E_OUTOFMEMORY);
        }
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    BSTR get() const { return value_; }
    BSTR* put() {
        SysFreeString(std::exchange(value_, nullptr));
        return &value_;
    }
    std::wstring Text() const { return std::wstring(value_, SysStringLen(value_)); }

  private:
    BSTR value_ = nullptr;
};

// Owner of a VARIANT's contents.
class Variant {
  public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }

    static Variant Text(const std::wstring& text) {
        Variant result;
        result.value_.vt = VT_BSTR;
        result.value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (result.value_.bstrVal == nullptr) {
            throw EOleSysError(E_OUTOFMEMORY);
        }
        return result;
    }
    static Variant Boolean(bool flag) {
        Variant result;
        result.value_.vt = VT_BOOL;
        result.value_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return result;
    }
    static Variant Unknown(IUnknown* object) {
        Variant result;
        result.value_.vt = VT_UNKNOWN;
        result.value_.punkVal = object;
        object->AddRef();
        return result;
    }

    const VARIANT& get() const { return value_; }
    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }

  private:
    Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
    VARIANT value_;
};

void Check(HRESULT result) {
    if (FAILED(result)) {
        throw EOleSysError(result);
    }
}

std::wstring ErrorText(DWORD code) {
    std::wstring text = wren::SystemErrorText(code);
    return text.empty() ? L"error " + std::to_wstring(code) : text;
}

// A document set up for safe parsing: synchronous, DTDs prohibited, nothing external resolved,
// no validation while parsing.
wren::ComPtr<IXMLDOMDocument2> NewDocument() {
    wren::ComPtr<IXMLDOMDocument2> document;
    Check(CoCreateInstance(kDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                           reinterpret_cast<void**>(document.put())));
    Check(document->put_async(VARIANT_FALSE));
    Check(document->put_validateOnParse(VARIANT_FALSE));
    Check(document->put_resolveExternals(VARIANT_FALSE));
    Check(document->setProperty(Bstr(L"ProhibitDTD").get(), Variant::Boolean(true).get()));
    return document;
}

std::wstring TrimTrailing(std::wstring text) {
    while (!text.empty() && text.back() <= L' ') {
        text.pop_back();
    }
    return text;
}

// Raises the parse error for a load that did not succeed, with the parser's reason.
[[noreturn]] void RaiseParseError(IXMLDOMDocument2* document, HRESULT result) {
    wren::ComPtr<IXMLDOMParseError> parseError;
    Bstr reason;
    if (SUCCEEDED(document->get_parseError(parseError.put())) && parseError &&
        SUCCEEDED(parseError->get_reason(reason.put())) && reason.get() != nullptr) {
        throw EDOMParseError(ParseErrorMessage(reason.Text(), result));
    }
    throw EDOMParseError(ParseErrorMessage(L"", result)); // the parser gives no reason
}

// MSXML 6 refuses a DTD itself; a parser that ignores ProhibitDTD (Wine's) still accepts one,
// so a document that came through with a document type declaration is refused here as well.
void RefuseDocumentType(IXMLDOMDocument2* document) {
    wren::ComPtr<IXMLDOMDocumentType> documentType;
    Check(document->get_doctype(documentType.put()));
    if (documentType) {
        throw EDOMParseError(L"DTD is prohibited");
    }
}

void CheckLoaded(IXMLDOMDocument2* document, HRESULT result, VARIANT_BOOL ok) {
    if (FAILED(result) || ok != VARIANT_TRUE) {
        RaiseParseError(document, result);
    }
    RefuseDocumentType(document);
}

// The bytes of the document as MSXML writes them to a stream.
std::vector<char> Serialize(IXMLDOMDocument2* document) {
    wren::ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    Check(document->save(Variant::Unknown(stream.get()).get()));
    STATSTG status{};
    Check(stream->Stat(&status, STATFLAG_NONAME));
    std::vector<char> bytes(static_cast<std::size_t>(status.cbSize.QuadPart));
    Check(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    ULONG read = 0;
    Check(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
    bytes.resize(read);
    return bytes;
}

// The bytes of a record file, read in one go into memory for the parser. The file is opened
// sharing read, write and delete, so that while one launcher reads a record another can still
// replace or delete it (the reader keeps what it read). A record is a few hundred bytes; a huge
// file is refused before the parser sees it, as some parsers (Wine's) take time that grows with
// the square of the size (50 MB: minutes).
wren::ComPtr<IStream> ReadRecordFile(const std::wstring& path) {
    const auto fail = [](DWORD code) { throw EDOMParseError(ErrorText(code)); };
    const wren::UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        fail(GetLastError());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        fail(GetLastError());
    }
    if (size.QuadPart > static_cast<LONGLONG>(XmlDocument::kMaxFileSize)) {
        throw EDOMParseError(L"The file is larger than " +
                             std::to_wstring(XmlDocument::kMaxFileSize) + L" bytes");
    }
    std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() &&
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        fail(GetLastError());
    }
    wren::ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    ULONG written = 0;
    Check(stream->Write(bytes.data(), read, &written));
    Check(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    return stream;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? L"." : path.substr(0, separator + 1);
}

// Replaces `target` with `source`. Windows refuses to replace a file that someone holds open
// (another launcher reading the record at that moment, a virus scanner); such a hold lasts
// milliseconds, so the replacement is tried again for up to about a second before it fails.
bool MoveIntoPlace(const wchar_t* source, const std::wstring& target) {
    constexpr int kAttempts = 50;
    constexpr DWORD kPauseMs = 20;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(source, target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (attempt == kAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
            SetLastError(error);
            return false;
        }
        Sleep(kPauseMs);
    }
}

// A temporary file that is deleted unless it has been moved into place. It takes its name from
// GetTempFileNameW, which creates the file, into a buffer of its own: nothing can fail between
// the file's creation and its owner's.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_[0] != L'\0') {
            DeleteFileW(path_);
        }
    }
    // Creates the file in `folder`; false, with the system's error, when it cannot.
    bool Create(const std::wstring& folder) {
        return GetTempFileNameW(folder.c_str(), L"cfg", 0, path_) != 0;
    }
    const wchar_t* Path() const { return path_; }
    void Committed() { path_[0] = L'\0'; }

  private:
    wchar_t path_[MAX_PATH] = {};
};

} // namespace

std::wstring ParseErrorMessage(const std::wstring& reason, HRESULT result) {
    if (std::wstring text = TrimTrailing(reason); !text.empty()) {
        return text;
    }
    const std::wstring text = TrimTrailing(wren::SystemErrorText(static_cast<DWORD>(result)));
    return text.empty() ? L"The document could not be loaded" : text;
}

EDOMParseError::EDOMParseError(std::wstring message)
    : Exception(L"EDOMParseError", std::move(message)) {}

EVariantTypeCastError::EVariantTypeCastError()
    : Exception(L"EVariantTypeCastError",
                L"Could not convert variant of type (Null) into type (OleStr)") {}

EXMLDocError::EXMLDocError(std::wstring message) : Exception(L"EXMLDocError", std::move(message)) {}

EOleSysError::EOleSysError(HRESULT result)
    : Exception(L"EOleSysError", ErrorText(static_cast<DWORD>(result))) {}

long XmlNode::ChildCount() const {
    wren::ComPtr<IXMLDOMNodeList> children;
    Check(node_->get_childNodes(children.put()));
    long count = 0;
    Check(children->get_length(&count));
    return count;
}

XmlNode XmlNode::Child(long index) const {
    wren::ComPtr<IXMLDOMNodeList> children;
    Check(node_->get_childNodes(children.put()));
    wren::ComPtr<IXMLDOMNode> child;
    Check(children->get_item(index, child.put()));
    if (!child) {
        throw EXMLDocError(L"List index out of bounds (" + std::to_wstring(index) + L")");
    }
    return XmlNode(std::move(child));
}

std::optional<XmlNode> XmlNode::FindChild(const std::wstring& name) const {
    const long count = ChildCount();
    for (long index = 0; index < count; ++index) {
        XmlNode child = Child(index);
        if (child.Name() == name) {
            return child;
        }
    }
    return std::nullopt;
}

std::wstring XmlNode::Name() const {
    Bstr name;
    Check(node_->get_nodeName(name.put()));
    return name.Text();
}

wren::ComPtr<IXMLDOMElement> XmlNode::Element() const {
    wren::ComPtr<IXMLDOMElement> element;
    if (FAILED(node_->QueryInterface(kIidDomElement, reinterpret_cast<void**>(element.put())))) {
        element.reset();
    }
    return element;
}

std::optional<std::wstring> XmlNode::Attribute(const std::wstring& name) const {
    const wren::ComPtr<IXMLDOMElement> element = Element();
    if (!element) {
        return std::nullopt;
    }
    Variant value;
    Check(element->getAttribute(Bstr(name).get(), value.put()));
    if (value.get().vt != VT_BSTR) {
        return std::nullopt; // VT_NULL: the attribute is absent
    }
    return std::wstring(value.get().bstrVal, SysStringLen(value.get().bstrVal));
}

std::wstring XmlNode::AttributeText(const std::wstring& name) const {
    std::optional<std::wstring> text = Attribute(name);
    if (!text) {
        throw EVariantTypeCastError();
    }
    return std::move(*text);
}

void XmlNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
    const wren::ComPtr<IXMLDOMElement> element = Element();
    if (!element) {
        throw EXMLDocError(L"Node \"" + Name() + L"\" is no element");
    }
    Check(element->setAttribute(Bstr(name).get(), Variant::Text(value).get()));
}

XmlNode XmlNode::AppendChild(const std::wstring& name) {
    wren::ComPtr<IXMLDOMDocument> owner;
    Check(node_->get_ownerDocument(owner.put()));
    if (!owner) { // the node is the document itself
        Check(node_->QueryInterface(kIidDomDocument, reinterpret_cast<void**>(owner.put())));
    }
    wren::ComPtr<IXMLDOMElement> element;
    Check(owner->createElement(Bstr(name).get(), element.put()));
    wren::ComPtr<IXMLDOMNode> created;
    Check(element->QueryInterface(kIidDomNode, reinterpret_cast<void**>(created.put())));
    wren::ComPtr<IXMLDOMNode> appended;
    Check(node_->appendChild(created.get(), appended.put()));
    return XmlNode(std::move(appended));
}

XmlDocument XmlDocument::LoadFromFile(const std::wstring& path) {
    wren::ComPtr<IStream> content = ReadRecordFile(path);
    wren::ComPtr<IXMLDOMDocument2> document = NewDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT result = document->load(Variant::Unknown(content.get()).get(), &ok);
    CheckLoaded(document.get(), result, ok);
    return XmlDocument(std::move(document));
}

XmlDocument XmlDocument::LoadFromString(const std::wstring& text) {
    wren::ComPtr<IXMLDOMDocument2> document = NewDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT result = document->loadXML(Bstr(text).get(), &ok);
    CheckLoaded(document.get(), result, ok);
    return XmlDocument(std::move(document));
}

XmlNode XmlDocument::Node() const {
    wren::ComPtr<IXMLDOMNode> node;
    Check(document_->QueryInterface(kIidDomNode, reinterpret_cast<void**>(node.put())));
    return XmlNode(std::move(node));
}

void XmlDocument::Save(const std::wstring& path) const {
    const auto fail = [&path](DWORD code) {
        throw EXMLDocError(L"Cannot save \"" + path + L"\": " + ErrorText(code));
    };
    std::vector<char> bytes;
    try {
        bytes = Serialize(document_.get());
    } catch (const EOleSysError& error) {
        throw EXMLDocError(L"Cannot save \"" + path + L"\": " + error.Message());
    }

    // A read-only file is not replaced (MoveFileExW refuses it on Windows, but not on every
    // implementation of it), so the save fails as a direct write would.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        fail(ERROR_ACCESS_DENIED);
    }

    const std::wstring folder = FolderOf(path);
    TemporaryFile temporary;
    if (!temporary.Create(folder)) {
        fail(GetLastError());
    }
    {
        const wren::UniqueHandle file(CreateFileW(temporary.Path(), GENERIC_WRITE, 0, nullptr,
                                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
        if (!file) {
            fail(GetLastError());
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size()) {
            fail(GetLastError());
        }
        // The data must be on disk before the new file takes the old one's place.
        if (!FlushFileBuffers(file.get())) {
            fail(GetLastError());
        }
    }
    if (!MoveIntoPlace(temporary.Path(), path)) {
        fail(GetLastError());
    }
    temporary.Committed();
}
