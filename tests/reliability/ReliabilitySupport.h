#pragma once
// What the launcher's reliability tests share: the run settings of the short and the long form,
// and a reading of a launcher config.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

// WREN_RELIABILITY_REPEAT, or `shortForm` when it is not set.
int Repetitions(int shortForm);

struct TRecord {
    std::wstring version, bitness;
    std::vector<std::pair<std::wstring, std::wstring>> history; // the `Old` entries in order
};

// The record as the launcher's XML layer reads it; nullopt when it does not parse or lacks
// Main, Current or one of Current's attributes. COM must be initialised.
std::optional<TRecord> ReadRecord(const std::wstring& path);

} // namespace reliability
