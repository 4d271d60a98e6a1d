// CheckFileSignature against the fixtures that the build signs with its throw-away test PKI
// (cmake/TestPki.cmake, tests/signcheck/CMakeLists.txt).
#include "uSignCheck.h"

#include "FaultInjection.h"
#include "FreshProcess.h"
#include "ProcessResources.h"

#include <wren/Handles.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wrenfault::TCall;
using wrenfault::TFault;
using wrenfault::TFaultScope;

const std::wstring kPublisher = WRENSTART_PUBLISHER;
// The good leaf's subject is the publisher name with a legal form after it.
const std::wstring kGoodSignerName = kPublisher + L" Ltd";

std::wstring FixtureDir() {
    std::wstring exe(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    exe.resize(length);
    return exe.substr(0, exe.find_last_of(L'\\') + 1) + L"signcheck-fixtures";
}

std::wstring Fixture(const std::wstring& name) {
    return FixtureDir() + L"\\" + name;
}

// Wine's trust verification does not require the chain to end in a trusted root.
bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring Lowercase(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

struct Row {
    const char* name;
    std::wstring path;
    std::wstring publisher;
    bool expected;
    SignatureStep failingStep; // the step that decides a false result
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class SignatureCheck : public testing::TestWithParam<Row> {};

// The launcher's answer and the verdict that Wrencheck explains come from the same steps.
TEST_P(SignatureCheck, GivesExpectedResultAndFailingStep) {
    const Row& row = GetParam();
    EXPECT_EQ(CheckFileSignature(row.path, row.publisher), row.expected);
    const SignatureVerdict verdict = CheckSignatureSteps(row.path, row.publisher);
    EXPECT_EQ(verdict.Passed(), row.expected);
    EXPECT_EQ(verdict.step, row.expected ? SignatureStep::Passed : row.failingStep);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SignatureCheck,
    testing::Values(
        // The signer's name contains the publisher name with further words.
        Row{"Good", Fixture(L"good.exe"), kPublisher, true, SignatureStep::Passed},
        Row{"GoodSignerNamedExactly", Fixture(L"good.exe"), kGoodSignerName, true,
            SignatureStep::Passed},
        Row{"GoodPublisherAtEndOfName", Fixture(L"good.exe"),
            kGoodSignerName.substr(kGoodSignerName.size() - 7), true, SignatureStep::Passed},
        Row{"GoodPublisherLongerThanName", Fixture(L"good.exe"), kGoodSignerName + L" Inc", false,
            SignatureStep::Publisher},
        Row{"GoodPublisherInOtherCase", Fixture(L"good.exe"), Lowercase(kPublisher), false,
            SignatureStep::Publisher},
        Row{"GoodEmptyPublisher", Fixture(L"good.exe"), L"", false, SignatureStep::NoPublisher},
        Row{"Unsigned", Fixture(L"unsigned.exe"), kPublisher, false, SignatureStep::EntryCount},
        Row{"ChangedAfterSigning", Fixture(L"changed.exe"), kPublisher, false,
            SignatureStep::Trust},
        Row{"TwoCertificateEntries", Fixture(L"two-entries.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"SignerNameDiffersInCaseOnly", Fixture(L"case.exe"), kPublisher, false,
            SignatureStep::Publisher},
        // The same signature passes for its own name: only the letter case makes it fail.
        Row{"CaseSignerNamedInItsOwnCase", Fixture(L"case.exe"), Lowercase(kPublisher), true,
            SignatureStep::Passed},
        Row{"SignerWithoutDisplayableName", Fixture(L"noname.exe"), kPublisher, false,
            SignatureStep::Publisher},
        // Entry lengths that cannot be right: false, without reading or allocating from them.
        Row{"EntryLengthShorterThanHeader", Fixture(L"length-short.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryWithHeaderOnly", Fixture(L"length-header-only.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryWithFourByteMessage", Fixture(L"length-message-4.exe"), kPublisher, false,
            SignatureStep::MessageSignature},
        Row{"EntryLengthBeyondFile", Fixture(L"length-beyond-file.exe"), kPublisher, false,
            SignatureStep::EntryCount},
        Row{"EntryAndTableBeyondFile", Fixture(L"length-and-table-beyond-file.exe"), kPublisher,
            false, SignatureStep::EntryLength},
        Row{"EntryLengthHuge", Fixture(L"length-huge.exe"), kPublisher, false,
            SignatureStep::EntryLength},
        Row{"MissingFile", Fixture(L"missing.exe"), kPublisher, false, SignatureStep::OpenFile},
        Row{"Folder", FixtureDir(), kPublisher, false, SignatureStep::OpenFile}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The verdict names the signer, whose display name a support engineer compares with the
// publisher; a file refused before the message verified names nobody.
TEST(SignatureVerdict, NamesTheSignerOnceTheMessageVerified) {
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"good.exe"), L"Someone Else").signerName,
              kGoodSignerName);
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"noname.exe"), kPublisher).signerName, L"");
    const SignatureVerdict twoEntries =
        CheckSignatureSteps(Fixture(L"two-entries.exe"), kPublisher);
    EXPECT_EQ(twoEntries.entryCount, 2u);
    EXPECT_EQ(twoEntries.signerName, L"");
    EXPECT_EQ(CheckSignatureSteps(Fixture(L"changed.exe"), kPublisher).trustResult,
              static_cast<long>(TRUST_E_BAD_DIGEST));
}

TEST(SignatureCheckRoots, SelfSignedSignerWithPublisherNameFails) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine's WinVerifyTrust does not require the signer's chain to end in a "
                        "trusted root, so a self-signed signer passes there; this case needs a "
                        "platform that enforces trusted roots";
    }
    EXPECT_FALSE(CheckFileSignature(Fixture(L"selfsigned.exe"), kPublisher));
}

// The check opens the file with read sharing only: a file that someone holds open for writing
// is refused, and readers do not get in the way.
TEST(SignatureCheckSharing, FileOpenForWritingFails) {
    wchar_t tempDir[MAX_PATH];
    wchar_t copy[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tempDir), 0u);
    ASSERT_NE(GetTempFileNameW(tempDir, L"sig", 0, copy), 0u);
    ASSERT_TRUE(CopyFileW(Fixture(L"good.exe").c_str(), copy, FALSE));

    {
        const wren::UniqueHandle reader(
            CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(CheckFileSignature(copy, kPublisher));
    }
    {
        const wren::UniqueHandle writer(CreateFileW(copy, GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_FALSE(CheckFileSignature(copy, kPublisher));
        const SignatureVerdict verdict = CheckSignatureSteps(copy, kPublisher);
        EXPECT_EQ(verdict.step, SignatureStep::OpenFile);
        EXPECT_EQ(verdict.error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(CheckFileSignature(copy, kPublisher));
    DeleteFileW(copy);
}

// The check of a good file with each of its calls failed in turn (every system call it makes and
// every allocation), in the ways the system fails them: the answer is false every time, or the
// exhausted memory that alone may leave the check; never true. And nothing is left behind: no
// handle, thread, allocation or signer's certificate.
struct TCheckFailure {
    const char* title;
    const char* function; // the calls failed in this way; null: every call
    TFault fault;         // `at` is set per call
};

void PrintTo(const TCheckFailure& row, std::ostream* out) {
    *out << row.title;
}

class SignatureUnderFaults : public testing::TestWithParam<TCheckFailure> {};

// The check once with `fault`, judged. A first use of the check in a process loads the
// libraries it binds, which stay: its handles are not compared.
testing::AssertionResult AnswersFalseAndLeavesNothing(TFault fault, std::vector<TCall>* calls,
                                                      bool firstUse = false) {
    const wrentest::ProcessResources before = wrentest::CurrentProcessResources();
    std::optional<bool> answer;
    bool outOfMemory = false;
    long allocations = 0;
    long certificates = 0;
    std::string failedCall = "none";
    DWORD error = fault.error;
    {
        const TFaultScope scope(fault);
        try {
            answer = CheckFileSignature(Fixture(L"good.exe"), kPublisher);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        allocations = scope.Outstanding();
        certificates = scope.CertificatesHeld();
        const std::vector<TCall> made = scope.Calls();
        if (scope.Failed()) {
            const TCall& failed = made[static_cast<std::size_t>(fault.at - 1)];
            failedCall = failed.function;
            error = error != 0 ? error : failed.error;
        }
        if (calls != nullptr) {
            *calls = made;
        }
    }
    const wrentest::ProcessResources after = wrentest::CurrentProcessResources();
    std::ostringstream faults;
    if (fault.at == 0 ? answer != true : answer == true) {
        faults << " answered " << (answer == true ? "true" : "false");
    }
    if (outOfMemory && failedCall != "operator new") {
        faults << " ran out of memory";
    }
    if (!answer && !outOfMemory) {
        faults << " raised something else";
    }
    if (!firstUse && !(after == before)) {
        faults << " before: " << before << ", after: " << after << ";";
    }
    if (allocations != 0 || certificates != 0) {
        faults << " left " << allocations << " allocations and " << certificates
               << " certificates;";
    }
    if (faults.str().empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "call " << fault.at << " (" << failedCall << ") failed with " << fault.error
           << (fault.afterRunning ? " after running" : "") << ":" << faults.str();
}

TEST_P(SignatureUnderFaults, AnswersFalseWhicheverCallFails) {
    const TCheckFailure& row = GetParam();
    // The first check binds the system functions; the first exception sets up raising.
    ASSERT_TRUE(CheckFileSignature(Fixture(L"good.exe"), kPublisher));
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    std::vector<TCall> calls;
    ASSERT_TRUE(AnswersFalseAndLeavesNothing({}, &calls));
    int failed = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (row.function == nullptr || calls[i].function == row.function) {
            TFault fault = row.fault;
            fault.at = static_cast<int>(i + 1);
            EXPECT_TRUE(AnswersFalseAndLeavesNothing(fault, nullptr));
            ++failed;
        }
    }
    EXPECT_GT(failed, 0) << "the check makes no call to " << row.function;
    std::cout << "[signature] " << row.title << ": " << failed << " of " << calls.size()
              << " calls failed in turn\n";
}

// The trust verification failing with `code`, and only that call.
#define TrustFailsWith(code)                                                                       \
    (TCheckFailure{"trust " #code, "WinVerifyTrust", {0, static_cast<DWORD>(code)}})

INSTANTIATE_TEST_SUITE_P(
    Calls, SignatureUnderFaults,
    testing::Values(TCheckFailure{"each call with its usual error", nullptr, {}},
                    TCheckFailure{"the message verification that hands back its signer",
                                  "CryptVerifyMessageSignature",
                                  {0, 0, true}},
                    TrustFailsWith(TRUST_E_BAD_DIGEST), TrustFailsWith(TRUST_E_SUBJECT_NOT_TRUSTED),
                    TrustFailsWith(TRUST_E_PROVIDER_UNKNOWN),
                    TrustFailsWith(TRUST_E_EXPLICIT_DISTRUST), TrustFailsWith(CERT_E_UNTRUSTEDROOT),
                    TrustFailsWith(CERT_E_EXPIRED), TrustFailsWith(E_FAIL),
                    TrustFailsWith(ERROR_ACCESS_DENIED), TrustFailsWith(ERROR_NOT_ENOUGH_MEMORY),
                    TrustFailsWith(ERROR_FILE_NOT_FOUND), TrustFailsWith(ERROR_INVALID_FUNCTION)),
    [](const testing::TestParamInfo<TCheckFailure>& info) {
        std::string name = info.param.title;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// The check's first use binds its system functions by name, once for the process: each binding
// fails in a process of its own, and the check then answers false there.
TEST(SignatureUnderFaults, AnswersFalseWhicheverBindingFails) {
    const std::string test = "SignatureUnderFaults.AnswersFalseWhicheverBindingFails";
    if (const std::optional<TFault> fault = wrenfault::FaultOfThisChild()) {
        std::vector<TCall> calls;
        EXPECT_TRUE(AnswersFalseAndLeavesNothing(*fault, &calls, true));
        wrenfault::ReportCallsToParent(calls);
        return;
    }
    const std::vector<int> bindings = wrenfault::BindingCalls(wrenfault::CallsOfChild(test));
    EXPECT_FALSE(bindings.empty()) << "the check bound nothing at its first use";
    for (const int call : bindings) {
        const std::optional<std::string> failure = wrenfault::FailureOfChild(test, {call});
        EXPECT_FALSE(failure) << "binding call " << call << ": " << *failure;
    }
    std::cout << "[signature] bindings: " << bindings.size()
              << " calls failed in turn, each in a process of its own\n";
}

} // namespace
