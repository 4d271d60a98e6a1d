// The command-line item rule: items and tail must agree with each other for any line.
#include "FuzzInput.h"
#include "wren/CommandLine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactText exact(FuzzText(data, size));
    const std::wstring_view line = exact.View();
    const std::vector<std::wstring> items = wren::SplitCommandLine(line);
    const std::wstring_view tail = wren::CommandLineTail(line);
    // The tail is a suffix of the line.
    if (tail.size() > line.size() || line.substr(line.size() - tail.size()) != tail) {
        std::abort();
    }
    // The arguments read from the tail alone (behind a stand-in program item) are the same.
    std::vector<std::wstring> arguments = wren::CommandLineArguments(line);
    if (!items.empty()) {
        const std::wstring rebuilt = L"p" + std::wstring(tail);
        if (wren::CommandLineArguments(rebuilt) != arguments) {
            std::abort();
        }
    }
    for (const std::wstring& item : items) {
        if (item.empty()) {
            std::abort(); // an empty item ends the list, it is never part of it
        }
    }
    return 0;
}
