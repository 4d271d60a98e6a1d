#pragma once
#include <string>

// True only when the file carries exactly one attribute certificate entry holding a valid
// Authenticode signature whose signer's simple display name equals or contains
// `expectedPublisher` (case-sensitive). Answers false on every failure; never logs.
// The same as CheckSignatureSteps(...).Passed().
bool CheckFileSignature(const std::wstring& path, const std::wstring& expectedPublisher);

// The steps of the check in the order they run; the first that fails decides.
enum class SignatureStep {
    Passed,           // every step succeeded
    NoPublisher,      // the expected publisher name is empty
    SystemFunctions,  // the cryptography or trust DLL could not be bound from the system folder
    OpenFile,         // the file cannot be opened for reading with read sharing only
    EntryCount,       // not exactly one attribute certificate entry
    EntryLength,      // the entry's length is shorter than its header or longer than the file
    ReadEntry,        // the entry cannot be read whole
    MessageSignature, // the entry's signed message does not verify
    Trust,            // Authenticode trust: changed after signing, or the chain is not trusted
    Publisher,        // the signer's display name does not contain the expected publisher
};

// What the check found, for people who must know why a file was refused.
struct SignatureVerdict {
    SignatureStep step = SignatureStep::Passed;
    unsigned long error = 0;         // the system's error code of the failed step, when it has one
    unsigned long entryCount = 0;    // attribute certificate entries found
    bool tableUnreadable = false;    // the system could not enumerate the certificate table
    unsigned long entryLength = 0;   // the length that entry 0's header gives
    unsigned long long fileSize = 0; // the file's size, once the entry length was read
    long trustResult = 0;            // the trust verification's result, once it ran
    std::wstring signerName;         // the signer's simple display name, once the message verified

    bool Passed() const { return step == SignatureStep::Passed; }
};

// The whole check, step by step, with what each step found. CheckFileSignature answers from it.
SignatureVerdict CheckSignatureSteps(const std::wstring& path,
                                     const std::wstring& expectedPublisher);

// The Authenticode trust verification step of the check alone (digest against the file's present
// content, signer's chain), with the check's revocation and time-stamp policy: the system's
// result code (ERROR_SUCCESS when trusted). The benchmark measures it on its own.
long AuthenticodeTrustResult(const std::wstring& path);
bool VerifyAuthenticode(const std::wstring& path);
