#pragma once
#include <string>

// True only when the file carries exactly one attribute certificate entry holding a valid
// Authenticode signature whose signer's simple display name equals or contains
// `expectedPublisher` (case-sensitive). Answers false on every failure; never logs.
bool CheckFileSignature(const std::wstring& path, const std::wstring& expectedPublisher);

// The Authenticode trust verification step of the check alone (digest against the file's present
// content, signer's chain), with the check's revocation and time-stamp policy. The benchmark
// measures it on its own.
bool VerifyAuthenticode(const std::wstring& path);
