/*
 * Gives the tests a repeat count from the environment and a comparable reading of a launcher
 * config, with a fallback result for input that neither can use.
 */
#include "ReliabilitySupport.h"

#include "XmlDocument.h"

#include <windows.h>

namespace reliability {

int Repetitions(int shortForm) {
    wchar_t buffer[16];
    // The result is 0 for an unset variable and the needed size, 16 or more, when the value does
    // not fit; both end in `shortForm`.
    const DWORD length = GetEnvironmentVariableW(L"WREN_RELIABILITY_REPEAT", buffer, 16);
    const int value = length > 0 && length < 16 ? _wtoi(buffer) : 0;
    return value > 0 ? value : shortForm;
}

std::optional<TRecord> ReadRecord(const std::wstring& path) {
    try {
        const XmlDocument document = XmlDocument::LoadFromFile(path);
        const std::optional<XmlNode> main = document.Node().FindChild(L"Main");
        const std::optional<XmlNode> current =
            main ? main->FindChild(L"Current") : std::optional<XmlNode>();
        if (!current) {
            return std::nullopt;
        }
        TRecord record{current->AttributeText(L"version"), current->AttributeText(L"bitness"), {}};
        // `main` is set here, because `current` can only come from it.
        for (long i = 0; i < main->ChildCount(); ++i) {
            const XmlNode child = main->Child(i);
            if (child.Name() == L"Old") {
                record.history.emplace_back(child.AttributeText(L"version"),
                                            child.AttributeText(L"bitness"));
            }
        }
        return record;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

} // namespace reliability
