#pragma once
// What the system's XML parser (MSXML 6) itself says about a document it cannot parse, asked
// directly, without the launcher's XML layer: the expected reason in the launcher's failure line.

#include <string>

namespace recordtest {

// The parser's reason for refusing `text`, without the line break that MSXML 6 ends it with (a
// log line has none); empty when the parser accepts the text or cannot be asked.
std::wstring ParserReason(const std::wstring& text);

} // namespace recordtest
