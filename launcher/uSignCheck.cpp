#include "uSignCheck.h"

#include <wren/Handles.h>
#include <wren/SystemLibrary.h>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <imagehlp.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The cryptography and trust DLLs are no KnownDLLs: a static import would let a DLL of their name
// beside the launcher run before this check. They are bound from the system folder instead; a
// function that cannot be bound fails the check.
struct CryptoFunctions {
    decltype(&CryptVerifyMessageSignature) verifyMessageSignature =
        wren::BindSystem<decltype(&CryptVerifyMessageSignature)>(L"crypt32.dll",
                                                                 "CryptVerifyMessageSignature");
    decltype(&CertFreeCertificateContext) freeCertificateContext =
        wren::BindSystem<decltype(&CertFreeCertificateContext)>(L"crypt32.dll",
                                                                "CertFreeCertificateContext");
    decltype(&CertGetNameStringA) getNameString =
        wren::BindSystem<decltype(&CertGetNameStringA)>(L"crypt32.dll", "CertGetNameStringA");
    decltype(&WinVerifyTrust) winVerifyTrust =
        wren::BindSystem<decltype(&WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    bool Bound() const {
        return verifyMessageSignature && freeCertificateContext && getNameString && winVerifyTrust;
    }
};

// Bound at the first check, once for the process.
const CryptoFunctions& Crypto() {
    static const CryptoFunctions functions;
    return functions;
}

struct CertContextTraits {
    static PCCERT_CONTEXT Invalid() { return nullptr; }
    static bool IsValid(PCCERT_CONTEXT c) { return c != nullptr; }
    static void Close(PCCERT_CONTEXT c) { Crypto().freeCertificateContext(c); }
};
using UniqueCertContext = wren::UniqueResource<PCCERT_CONTEXT, CertContextTraits>;

// WIN_CERTIFICATE's fixed part: length, revision, type. The signed message follows it.
constexpr DWORD kEntryHeaderSize = offsetof(WIN_CERTIFICATE, bCertificate);
static_assert(kEntryHeaderSize == 8);

// Read sharing only: while the check runs, nobody can write, delete or rename the file.
wren::UniqueHandle OpenForCheck(const std::wstring& path) {
    return wren::UniqueHandle(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Entries of every type count: a second entry of any kind could carry what this check does
// not look at. Notes the count (0 when the table cannot be read) in the verdict.
bool HasExactlyOneCertificateEntry(HANDLE file, SignatureVerdict& verdict) {
    DWORD count = 0;
    // A table that the enumeration finds malformed fails without an error code of its own (Wine's
    // does so): the failure itself is noted, and the code only when there is one.
    if (!ImageEnumerateCertificates(file, CERT_SECTION_TYPE_ANY, &count, nullptr, 0)) {
        verdict.tableUnreadable = true;
        verdict.error = GetLastError();
        count = 0;
    }
    verdict.entryCount = count;
    return count == 1;
}

// The length of entry 0 as its header gives it, or 0 when that length cannot be right: an
// entry without message data (crypt32 must never be handed an empty message) or one longer
// than the whole file. Checked before any buffer is sized from it. Notes the header's length
// and the file's size in the verdict.
DWORD ReadPlausibleEntryLength(HANDLE file, SignatureVerdict& verdict) {
    WIN_CERTIFICATE header{};
    LARGE_INTEGER fileSize{};
    if (!ImageGetCertificateHeader(file, 0, &header) || !GetFileSizeEx(file, &fileSize)) {
        verdict.error = GetLastError();
        return 0;
    }
    verdict.entryLength = header.dwLength;
    verdict.fileSize = static_cast<unsigned long long>(fileSize.QuadPart);
    if (header.dwLength <= kEntryHeaderSize ||
        static_cast<LONGLONG>(header.dwLength) > fileSize.QuadPart) {
        return 0;
    }
    return header.dwLength;
}

// Reads entry 0 whole into `entry`, which is already as long as the entry.
bool ReadEntry(HANDLE file, std::vector<BYTE>& entry) {
    DWORD length = static_cast<DWORD>(entry.size());
    return ImageGetCertificateData(file, 0, reinterpret_cast<WIN_CERTIFICATE*>(entry.data()),
                                   &length) &&
           length == entry.size();
}

// Verifies the PKCS#7 message after the entry's header; yields the signer's certificate, or
// nothing when the message does not verify.
UniqueCertContext VerifySignedMessage(const std::vector<BYTE>& entry) {
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    PCCERT_CONTEXT signer = nullptr;
    const BOOL verified = Crypto().verifyMessageSignature(
        &para, 0, entry.data() + kEntryHeaderSize,
        static_cast<DWORD>(entry.size() - kEntryHeaderSize), nullptr, nullptr, &signer);
    UniqueCertContext owner(signer);
    if (!verified) {
        owner.reset();
    }
    return owner;
}

} // namespace

// Authenticode verification of the file's present content and its signer's chain.
// Revocation: none, and no URL retrieval at all (WTD_CACHE_ONLY_URL_RETRIEVAL). The launcher
// must start the client offline, behind captive portals and on slow networks; an online
// revocation or chain look-up can block for many seconds per URL, and a cache-only revocation
// check fails outright whenever the cache holds no fresh list. The chain must therefore be
// complete from the certificates embedded in the signature and the local stores.
// Time stamps: the provider's default. A valid time-stamp counter-signature makes the chain
// judged at the signing time, so a client signed while its certificate was valid keeps
// starting after that certificate expires; without a time stamp the certificate must be valid
// now. WTD_LIFETIME_SIGNING_FLAG is not set, as it would stop every installed client from
// starting on the day its certificate expires.
long AuthenticodeTrustResult(const std::wstring& path) {
    if (!Crypto().Bound()) {
        return TRUST_E_PROVIDER_UNKNOWN;
    }
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // No state is kept, so there is none to close afterwards.
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return Crypto().winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

bool VerifyAuthenticode(const std::wstring& path) {
    return AuthenticodeTrustResult(path) == ERROR_SUCCESS;
}

namespace {

// The subject's simple display name (ANSI code page) widened to UTF-16; empty when the
// certificate has no displayable name.
std::wstring SimpleDisplayName(PCCERT_CONTEXT cert) {
    const DWORD needed =
        Crypto().getNameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (needed <= 1) {
        return {};
    }
    std::string name(needed, '\0');
    const DWORD written = Crypto().getNameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                                 name.data(), needed);
    if (written <= 1) {
        return {};
    }
    name.resize(written - 1);

    const int wideLength =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (wideLength <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                        wideLength);
    return wide;
}

// Equal, or contained with further words around it (a legal form, a country); case-sensitive.
bool NamesPublisher(const std::wstring& name, const std::wstring& publisher) {
    return name == publisher || name.find(publisher) != std::wstring::npos;
}

} // namespace

SignatureVerdict CheckSignatureSteps(const std::wstring& path,
                                     const std::wstring& expectedPublisher) {
    SignatureVerdict verdict;
    const auto fail = [&](SignatureStep step) {
        verdict.step = step;
        return verdict;
    };
    // An empty expected name would be "contained" in every signer's name.
    if (expectedPublisher.empty()) {
        return fail(SignatureStep::NoPublisher);
    }
    if (!Crypto().Bound()) {
        return fail(SignatureStep::SystemFunctions);
    }
    // Owners are declared in acquisition order (file, entry buffer, signer certificate), so
    // every return releases them last acquired first.
    const wren::UniqueHandle file = OpenForCheck(path);
    if (!file) {
        verdict.error = GetLastError();
        return fail(SignatureStep::OpenFile);
    }
    if (!HasExactlyOneCertificateEntry(file.get(), verdict)) {
        return fail(SignatureStep::EntryCount);
    }
    const DWORD entryLength = ReadPlausibleEntryLength(file.get(), verdict);
    if (entryLength == 0) {
        return fail(SignatureStep::EntryLength);
    }
    std::vector<BYTE> entry(entryLength);
    if (!ReadEntry(file.get(), entry)) {
        verdict.error = GetLastError();
        return fail(SignatureStep::ReadEntry);
    }
    const UniqueCertContext signer = VerifySignedMessage(entry);
    if (!signer) {
        verdict.error = GetLastError();
        return fail(SignatureStep::MessageSignature);
    }
    verdict.signerName = SimpleDisplayName(signer.get());
    verdict.trustResult = AuthenticodeTrustResult(path);
    if (verdict.trustResult != ERROR_SUCCESS) {
        return fail(SignatureStep::Trust);
    }
    if (!NamesPublisher(verdict.signerName, expectedPublisher)) {
        return fail(SignatureStep::Publisher);
    }
    return verdict;
}

bool CheckFileSignature(const std::wstring& path, const std::wstring& expectedPublisher) {
    return CheckSignatureSteps(path, expectedPublisher).Passed();
}
