/*
 * Picks from the environment which answer has to fail, then numbers the answers as they are
 * counted and reports the one whose number matches.
 */
#include "FaultPlan.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace testengine {

FaultPlan& FaultPlan::Current() {
    static FaultPlan plan;
    return plan;
}

FaultPlan::FaultPlan() {
    wchar_t value[32] = {};
    const DWORD length = GetEnvironmentVariableW(L"WREN_TEST_ENGINE_FAULT", value, 32);
    // A result of 32 or more is the size needed for a value that did not fit; the plan then stays
    // off.
    if (length == 0 || length >= 32) {
        return;
    }
    const std::wstring text(value, length);
    if (text == L"sweep") {
        mode_ = Mode::Sweep;
        return;
    }
    wchar_t* end = nullptr;
    const long long number = std::wcstoll(text.c_str(), &end, 10);
    // Zero is accepted too: answers are counted from 1, so none of them fails.
    if (end != text.c_str() && *end == L'\0' && number >= 0) {
        mode_ = Mode::Single;
        counting_ = true;
        failing_ = number;
    }
}

std::optional<long long> FaultPlan::CountAnswer() {
    if (!Counting()) {
        return std::nullopt;
    }
    ++answers_;
    if (answers_ == failing_) {
        return answers_;
    }
    return std::nullopt;
}

void FaultPlan::BeginRound(long long failing) {
    failing_ = failing;
    answers_ = 0;
    counting_ = false;
}

} // namespace testengine
