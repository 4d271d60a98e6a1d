#include "wren/SystemString.h"

namespace wren {

std::wstring ReadSystemString(const std::function<DWORD(DWORD size, wchar_t* buffer)>& call) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD offered = static_cast<DWORD>(text.size());
        const DWORD length = call(offered, text.data());
        // The text when it fit, nothing when the call failed, else room for the size needed.
        text.resize(length);
        if (length < offered) {
            return text;
        }
    }
}

} // namespace wren
