#pragma once
// The launcher's failures are exceptions that carry a class name and a message: the run
// sequence reports each as one log line "<class name>: <message>".

#include <cstdint>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
  public:
    Exception(std::wstring className, std::wstring message);
    const std::wstring& ClassName() const { return className_; }
    const std::wstring& Message() const { return message_; }

  private:
    std::wstring className_;
    std::wstring message_;
};

// An operating-system call failed.
class EOSError : public Exception {
  public:
    explicit EOSError(std::uint32_t code);
    std::uint32_t ErrorCode() const { return code_; }

  private:
    std::uint32_t code_;
};

// "System Error.  Code: <n>.\r\n<system text>", or "A call to an OS function failed" for 0.
std::wstring OSErrorMessage(std::uint32_t code, const std::wstring& systemText);

[[noreturn]] void RaiseOSError(std::uint32_t code);
[[noreturn]] void RaiseLastOSError();
