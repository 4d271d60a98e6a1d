/*
 * Finds the PE file header in a file's leading bytes and takes the machine and the DLL flag from
 * it. ReadImageHeader checks the length before each read, because Read16 and Read32 do no checking
 * of their own; input that is too short or lacks a signature gives the default header with isImage
 * false.
 */
#include "ImageHeader.h"

#include <cwchar>

namespace {

constexpr std::size_t kNewHeaderOffsetField = 0x3C; // e_lfanew of the DOS header
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kCharacteristicsOffset = 18; // within the file header
constexpr std::uint16_t kDllFlag = 0x2000;

// Little-endian, and the caller guarantees that at + 1 is in range: the bytes 64 86 give 0x8664.
std::uint16_t Read16(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Read32(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Read16(bytes, at)) |
           static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16;
}

} // namespace

TImageHeader ReadImageHeader(std::span<const unsigned char> bytes) {
    TImageHeader header;
    if (bytes.size() < kNewHeaderOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return header;
    }
    // The signature and file header need 4 + 20 = 24 bytes, so with 1000 bytes the last offset
    // accepted is 976.
    const std::size_t pe = Read32(bytes, kNewHeaderOffsetField);
    // Compared without adding to `pe`, which may be any 32-bit value.
    if (pe > bytes.size() || bytes.size() - pe < 4 + kFileHeaderSize) {
        return header;
    }
    if (bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0) {
        return header;
    }
    const std::size_t fileHeader = pe + 4;
    header.isImage = true;
    header.machine = Read16(bytes, fileHeader);
    header.isDll = (Read16(bytes, fileHeader + kCharacteristicsOffset) & kDllFlag) != 0;
    return header;
}

std::wstring MachineName(std::uint16_t machine) {
    switch (machine) {
    case kMachineI386:
        return L"x86 (32-bit)";
    case kMachineAmd64:
        return L"x64 (64-bit)";
    case kMachineArm:
        return L"ARM";
    case kMachineArm64:
        return L"ARM64";
    default:
        // The longest text is "machine 0x" and four hex digits, 15 characters with the NUL, so 32
        // are enough.
        wchar_t text[32];
        std::swprintf(text, 32, L"machine 0x%04X", static_cast<unsigned>(machine));
        return text;
    }
}

int X86Bitness(std::uint16_t machine) {
    return machine == kMachineI386 ? 32 : machine == kMachineAmd64 ? 64 : 0;
}
