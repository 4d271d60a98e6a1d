/*
 * Loads a text into an MSXML document and, if the load fails, fetches the reason from the
 * document's parse error object. A failure to create the parser or to fetch the reason gives the
 * same empty string as a successful load, so a caller cannot tell these apart.
 */
#include "ParserReason.h"

#include "wren/Handles.h"

#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

namespace recordtest {

namespace {

// IXMLDOMDocument (the mingw headers lack the id).
constexpr IID kIidDomDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

struct BstrOwner {
    BSTR value = nullptr;
    ~BstrOwner() { SysFreeString(value); }
};

} // namespace

std::wstring ParserReason(const std::wstring& text) {
    // Declared first so that it is destroyed last: the COM pointers below must be released before
    // the apartment ends.
    const wren::ComApartment com;
    CLSID documentClass{};
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &documentClass))) {
        return {};
    }
    wren::ComPtr<IXMLDOMDocument> parser;
    if (FAILED(CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument,
                                reinterpret_cast<void**>(parser.put())))) {
        return {};
    }
    // Loading synchronously means that the result and the parse error are final when loadXML
    // returns.
    parser->put_async(VARIANT_FALSE);
    BstrOwner source{SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))};
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (SUCCEEDED(parser->loadXML(source.value, &loaded)) && loaded == VARIANT_TRUE) {
        return {};
    }
    wren::ComPtr<IXMLDOMParseError> error;
    BstrOwner reason;
    if (FAILED(parser->get_parseError(error.put())) || !error ||
        FAILED(error->get_reason(&reason.value)) || reason.value == nullptr) {
        return {};
    }
    std::wstring said(reason.value, SysStringLen(reason.value));
    while (!said.empty() && (said.back() == L'\r' || said.back() == L'\n' || said.back() == L' ')) {
        said.pop_back();
    }
    return said;
}

} // namespace recordtest
