#pragma once
#include <string>

// True only when the file carries exactly one attribute certificate entry holding a valid
// Authenticode signature whose signer's simple display name equals or contains
// `expectedPublisher` (case-sensitive). Answers false on every failure; never logs.
bool CheckFileSignature(const std::wstring& path, const std::wstring& expectedPublisher);
