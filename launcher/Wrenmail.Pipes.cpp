#include "Wrenmail.Pipes.h"

#include "Errors.h"

#include <windows.h>

void TPBPipeClient::SendData(const std::wstring& AData) const { SendData(FPath, AData); }

void TPBPipeClient::SendData(const std::wstring& APath, const std::wstring& AData) {
    // The reply (at most 4 bytes) is read and ignored; time-out 0 is NMPWAIT_USE_DEFAULT_WAIT.
    char reply[4] = {};
    DWORD replyLength = 0;
    std::wstring request = AData; // CallNamedPipeW takes a non-const buffer
    if (!CallNamedPipeW(APath.c_str(), request.data(),
                        static_cast<DWORD>(request.size() * sizeof(wchar_t)), reply, sizeof(reply),
                        &replyLength, NMPWAIT_USE_DEFAULT_WAIT)) {
        RaiseLastOSError();
    }
}
