#pragma once
// What the first bytes of a file say about it as a Windows image, read before anything loads
// it. Pure: no Windows calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Machine types of the image file header.
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm = 0x01C4;
constexpr std::uint16_t kMachineArm64 = 0xAA64;

struct TImageHeader {
    bool isImage = false; // a DOS header leading to a PE signature and a whole file header
    std::uint16_t machine = 0;
    bool isDll = false; // the file header's DLL flag
};

// The leading bytes ReadImageHeader looks at: a PE header further in is not found.
constexpr std::size_t kImageHeaderBytes = 64 * 1024;

TImageHeader ReadImageHeader(std::span<const unsigned char> bytes);

// "x86 (32-bit)", "x64 (64-bit)", "ARM64", "ARM", or "machine 0x...." for the others.
std::wstring MachineName(std::uint16_t machine);

// 32 or 64 for the two x86 machines, 0 for any other.
int X86Bitness(std::uint16_t machine);
