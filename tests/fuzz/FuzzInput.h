#pragma once
// Turns fuzzer bytes into UTF-16 text (two bytes a code unit), as the programs see it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline std::wstring FuzzText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    }
    return text;
}

// A text in a buffer of exactly its own length, with no terminator after it: the code under test
// gets a view of it, and a read past the view's end is a fault that the address sanitizer
// reports (a std::wstring's terminator would hide it).
class ExactText {
  public:
    explicit ExactText(const std::wstring& text)
        : units_(new wchar_t[text.size()]), size_(text.size()) {
        text.copy(units_.get(), size_);
    }
    std::wstring_view View() const { return {units_.get(), size_}; }

  private:
    std::unique_ptr<wchar_t[]> units_;
    std::size_t size_;
};
