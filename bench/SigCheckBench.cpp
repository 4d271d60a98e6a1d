// Times one CheckFileSignature call on a file, beside one plain read pass over the same file and
// one read pass that also hashes it with the system's SHA-256 (the cost floor of any check that
// hashes the file once). scripts/bench.sh runs it interleaved with sha256sum.
//
//   bench_sigcheck.exe PUBLISHER FILE [--check-only|--cold]
//   bench_sigcheck.exe --root-store
//
// Prints one line of name=value pairs: check_ms (the first call in this process, as the launcher
// makes it), ok, warm_check_ms (a second call), read_ms (one plain read pass), sha256_ms (one
// pass hashed with CNG), capi_sha256_ms (one pass hashed with the legacy CryptoAPI that
// Authenticode verification uses) and wvt_ms (a warm WinVerifyTrust alone). --check-only makes
// the first call only (for counting what it reads), --cold the first call and one CryptoAPI
// pass; --root-store times the first open of the
// root store in a fresh process.
#include "uSignCheck.h"

#include <wren/Handles.h>

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include "BenchClock.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct AlgTraits {
    static BCRYPT_ALG_HANDLE Invalid() { return nullptr; }
    static bool IsValid(BCRYPT_ALG_HANDLE h) { return h != nullptr; }
    static void Close(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
    static BCRYPT_HASH_HANDLE Invalid() { return nullptr; }
    static bool IsValid(BCRYPT_HASH_HANDLE h) { return h != nullptr; }
    static void Close(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
};

// One sequential pass over the file in 1 MiB reads; `consume` sees every chunk.
template <typename Consume> bool ReadPass(const std::wstring& path, Consume consume) {
    const wren::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return false;
    }
    std::vector<BYTE> chunk(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!consume(chunk.data(), got)) {
            return false;
        }
    }
}

bool HashPass(const std::wstring& path) {
    BCRYPT_ALG_HANDLE rawAlg = nullptr;
    if (BCryptOpenAlgorithmProvider(&rawAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
        return false;
    }
    const wren::UniqueResource<BCRYPT_ALG_HANDLE, AlgTraits> alg(rawAlg);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (BCryptCreateHash(alg.get(), &rawHash, nullptr, 0, nullptr, 0, 0) != 0) {
        return false;
    }
    const wren::UniqueResource<BCRYPT_HASH_HANDLE, HashTraits> hash(rawHash);
    const bool read = ReadPass(path, [&](BYTE* data, DWORD size) {
        return BCryptHashData(hash.get(), data, size, 0) == 0;
    });
    BYTE digest[32];
    return read && BCryptFinishHash(hash.get(), digest, sizeof digest, 0) == 0;
}

struct ProvTraits {
    static HCRYPTPROV Invalid() { return 0; }
    static bool IsValid(HCRYPTPROV h) { return h != 0; }
    static void Close(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
};
struct CapiHashTraits {
    static HCRYPTHASH Invalid() { return 0; }
    static bool IsValid(HCRYPTHASH h) { return h != 0; }
    static void Close(HCRYPTHASH h) { CryptDestroyHash(h); }
};

bool CapiHashPass(const std::wstring& path) {
    HCRYPTPROV rawProv = 0;
    if (!CryptAcquireContextW(&rawProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        return false;
    }
    const wren::UniqueResource<HCRYPTPROV, ProvTraits> prov(rawProv);
    HCRYPTHASH rawHash = 0;
    if (!CryptCreateHash(prov.get(), CALG_SHA_256, 0, 0, &rawHash)) {
        return false;
    }
    const wren::UniqueResource<HCRYPTHASH, CapiHashTraits> hash(rawHash);
    return ReadPass(
        path, [&](BYTE* data, DWORD size) { return CryptHashData(hash.get(), data, size, 0); });
}

template <typename Pass> double TimeMs(Pass pass, bool& ok) {
    const double start = NowMs();
    ok = pass();
    return NowMs() - start;
}

} // namespace

// The first open of the machine's root store in this process; the check pays it on its first
// call (chain building), so the launcher pays it at every start.
double RootStoreOpenMs() {
    const double start = NowMs();
    const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    const double ms = NowMs() - start;
    if (store != nullptr) {
        CertCloseStore(store, 0);
    }
    return ms;
}

int Usage() {
    std::fputs("usage: bench_sigcheck.exe PUBLISHER FILE [--check-only|--cold]\n"
               "       bench_sigcheck.exe --root-store\n",
               stderr);
    return 2;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--root-store") {
        std::printf("root_store_ms=%.2f\n", RootStoreOpenMs());
        return 0;
    }
    const std::wstring mode = argc == 4 ? argv[3] : L"";
    const bool checkOnly = mode == L"--check-only";
    const bool cold = mode == L"--cold";
    if (argc != 3 && !checkOnly && !cold) {
        return Usage();
    }
    const std::wstring publisher = argv[1];
    const std::wstring path = argv[2];

    // First call in a fresh process, as the launcher makes it; then a second, warm one.
    bool ok = false, warmOk = false;
    const double checkMs = TimeMs([&] { return CheckFileSignature(path, publisher); }, ok);
    if (checkOnly) {
        std::printf("check_ms=%.2f ok=%d\n", checkMs, ok ? 1 : 0);
        return ok ? 0 : 1;
    }
    bool capiHashed = false;
    const double capiMs = TimeMs([&] { return CapiHashPass(path); }, capiHashed);
    if (cold) {
        std::printf("check_ms=%.2f ok=%d capi_sha256_ms=%.2f\n", checkMs, ok ? 1 : 0, capiMs);
        return ok && capiHashed ? 0 : 1;
    }
    const double warmMs = TimeMs([&] { return CheckFileSignature(path, publisher); }, warmOk);
    bool read = false, hashed = false, trusted = false;
    const double readMs =
        TimeMs([&] { return ReadPass(path, [](BYTE*, DWORD) { return true; }); }, read);
    const double hashMs = TimeMs([&] { return HashPass(path); }, hashed);
    const double trustMs = TimeMs([&] { return VerifyAuthenticode(path); }, trusted);
    if (!read || !hashed || !capiHashed) {
        std::fputs("cannot read the file\n", stderr);
        return 1;
    }
    std::printf("check_ms=%.2f ok=%d warm_check_ms=%.2f read_ms=%.2f sha256_ms=%.2f "
                "capi_sha256_ms=%.2f wvt_ms=%.2f\n",
                checkMs, ok && warmOk ? 1 : 0, warmMs, readMs, hashMs, capiMs, trustMs);
    return 0;
}
