#pragma once
// The launcher's XML layer: the system's MSXML 6 parser through COM, behind the few operations
// that the version records need. COM must be initialised on the calling thread.
//
// Documents are parsed in the safe form: no DTD (a document type declaration is a parse error),
// no resolution of external entities or schemas, no validation while parsing. A record file
// that names another file or a URL therefore fails to load and reads nothing outside itself.

#include "Errors.h"
#include "wren/Handles.h"

#include <msxml2.h>

#include <optional>
#include <string>

// A document could not be read or parsed. The message is the parser's account of the fault.
class EDOMParseError : public Exception {
  public:
    explicit EDOMParseError(std::wstring message);
};

// The message of a load that failed: the parser's reason without the line break that ends it,
// or, when the reason is blank or missing (pass ""), the system's text for the load's result.
std::wstring ParseErrorMessage(const std::wstring& reason, HRESULT result);

// A value could not be converted to text: an attribute that the element does not have.
class EVariantTypeCastError : public Exception {
  public:
    EVariantTypeCastError();
};

// The document could not be saved, or the document lacks a node that an edit needs.
class EXMLDocError : public Exception {
  public:
    explicit EXMLDocError(std::wstring message);
};

// A COM call of the XML layer failed (for instance COM not initialised, MSXML missing).
class EOleSysError : public Exception {
  public:
    explicit EOleSysError(HRESULT result);
};

// A node of a document: the document itself, an element, or any other child.
class XmlNode {
  public:
    explicit XmlNode(wren::ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}

    long ChildCount() const;
    XmlNode Child(long index) const;
    // The first child whose name equals `name` exactly, case included.
    std::optional<XmlNode> FindChild(const std::wstring& name) const;
    std::wstring Name() const;

    // The attribute's text; nullopt when the attribute is absent (or the node is no element).
    std::optional<std::wstring> Attribute(const std::wstring& name) const;
    // The attribute's text; raises EVariantTypeCastError when it is absent.
    std::wstring AttributeText(const std::wstring& name) const;
    // Sets the attribute, creating it when absent.
    void SetAttribute(const std::wstring& name, const std::wstring& value);
    // Appends a new element after the last child and returns it.
    XmlNode AppendChild(const std::wstring& name);

  private:
    wren::ComPtr<IXMLDOMElement> Element() const;

    wren::ComPtr<IXMLDOMNode> node_;
};

class XmlDocument {
  public:
    // The largest file that LoadFromFile reads (1 MiB).
    static constexpr unsigned long kMaxFileSize = 1024 * 1024;

    // Raise EDOMParseError when the file cannot be read, is larger than kMaxFileSize or is no
    // safe, well-formed document.
    static XmlDocument LoadFromFile(const std::wstring& path);
    static XmlDocument LoadFromString(const std::wstring& text);

    // The document node, whose children are the top-level nodes.
    XmlNode Node() const;

    // Replaces the file at `path` with the document in one step: the document is written to a
    // temporary file in the same folder and then moved over the old file, so a failed save
    // leaves the old file as it was. Raises EXMLDocError on failure.
    void Save(const std::wstring& path) const;

  private:
    explicit XmlDocument(wren::ComPtr<IXMLDOMDocument2> document)
        : document_(std::move(document)) {}

    wren::ComPtr<IXMLDOMDocument2> document_;
};
