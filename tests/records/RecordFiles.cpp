/*
 * Gives record tests a real install folder under the user's local application data, and collects
 * the log lines that arrive over the diagnostic pipe. SetUp empties the folder and switches the
 * form to diagnostic mode; TearDown empties it again. Log checks go through TakeArrivals, which
 * sends a marker behind the lines, hands over what has arrived and resets the collection, so each
 * check sees just the lines since the previous one. The free functions at the end write and read
 * record files as raw bytes or as decoded text.
 */
#include "RecordFiles.h"

#include "Patience.h"
#include "Wrenmail.Pipes.h"
#include "TestBitness.h"

#include "wren/Handles.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {
constexpr std::wstring_view kEndOfLines = L"-- end of lines -- ";
}

std::wstring RecordFiles::LocalAppData() {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) !=
        S_OK) {
        return {};
    }
    return buffer;
}

void RecordFiles::SetUp() {
    const std::wstring local = LocalAppData();
    ASSERT_FALSE(local.empty()) << "the shell names no local application-data folder";
    installDir_ = local + L"\\Wrenmail";
    installConfig_ = installDir_ + L"\\" + wrentest::kInstallConfig;
    launcherConfig_ = installDir_ + L"\\" + wrentest::kLauncherConfig;
    // This is false when the folder already existed, and TearDown then leaves the folder itself in
    // place. Its contents are deleted in either case.
    createdInstallDir_ = CreateDirectoryW(installDir_.c_str(), nullptr) != FALSE;
    ClearInstallDir();
    form_.CheckDiagnosticMode();
    ASSERT_TRUE(form_.DiagnosticMode);
}

void RecordFiles::TearDown() {
    ClearInstallDir();
    if (createdInstallDir_) {
        RemoveDirectoryW(installDir_.c_str());
    }
}

std::vector<wrentest::Arrival> RecordFiles::TakeArrivals(wrentest::SenderSpan& span) {
    span = {lastTake_, wrentest::Now(), true};
    // The running number gives every take its own marker text; the shared prefix is what the
    // filter below goes by.
    const std::wstring marker = std::wstring(kEndOfLines) + std::to_wstring(++markers_);
    const auto deadline =
        std::chrono::steady_clock::now() + wrentest::Patient(wrentest::kHangBound);
    for (;;) {
        try {
            TPBPipeClient::SendData(DiagnosticPipePath, marker);
            break;
        } catch (const EOSError& error) {
            // WAIT_TIMEOUT: refused while an earlier send hangs, or given up itself; either way
            // the next try comes once the hanging send has ended.
            if (error.ErrorCode() != WAIT_TIMEOUT || std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the end-of-lines marker did not get through: "
                              << Utf8(error.Message());
                break;
            }
            Sleep(100);
        }
    }
    std::vector<wrentest::Arrival> arrivals = arrivals_.All();
    // Filtering by prefix also drops a marker that arrived more than once because a send timed out
    // and was repeated.
    std::erase_if(arrivals,
                  [](const wrentest::Arrival& a) { return a.text.starts_with(kEndOfLines); });
    arrivals_.Clear();
    pipe_.Clear();
    lastTake_ = wrentest::Now();
    return arrivals;
}

std::vector<std::wstring> RecordFiles::TakeLogLines() {
    wrentest::SenderSpan span;
    taken_ = wrentest::LinesOfSender(TakeArrivals(span), GetCurrentProcessId(), span);
    return taken_;
}

::testing::AssertionResult RecordFiles::LogLinesAre(const std::vector<std::wstring>& expected) {
    wrentest::SenderSpan span;
    // The arrivals are kept in a variable because taking them empties the collection, and both
    // calls below need the same ones.
    const std::vector<wrentest::Arrival> arrivals = TakeArrivals(span);
    taken_ = wrentest::LinesOfSender(arrivals, GetCurrentProcessId(), span);
    return wrentest::SentLinesAre(arrivals, GetCurrentProcessId(), span, expected);
}

// Puts the full paths in place of the tokens, so that "No install config at : @IC" ends with the
// path of the install config.
std::wstring RecordFiles::Expand(std::wstring text) const {
    for (const auto& [token, value] :
         {std::pair<std::wstring, std::wstring>{L"@IC", installConfig_},
          {L"@LC", launcherConfig_}}) {
        for (std::size_t at = text.find(token); at != std::wstring::npos;
             at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

std::vector<std::wstring> RecordFiles::InstallDirEntries() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE found = FindFirstFileW((installDir_ + L"\\*").c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(found, &entry));
    FindClose(found);
    // The order in which the system lists files depends on the file system; sorting lets tests
    // compare the names with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The names are gathered before the first deletion, so the listing does not change while it is
// being read. DeleteFileW refuses read-only files, hence the attribute reset, and also folders,
// which RemoveDirectoryW then removes if they are empty.
void RecordFiles::ClearInstallDir() const {
    for (const std::wstring& name : InstallDirEntries()) {
        const std::wstring path = installDir_ + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path.c_str())) {
            RemoveDirectoryW(path.c_str());
        }
    }
}

// Replaces an existing file completely. A failed ASSERT leaves only this function, so the calling
// test carries on with the failure recorded.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    const wren::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << "cannot create the test file";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string, so a
// comparison with "" still notices a deleted file.
std::optional<std::string> ReadBytes(const std::wstring& path) {
    const wren::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
    }
    return bytes;
}

// Puts the little-endian byte order mark before the text's two-byte units: L"A" becomes FF FE 41
// 00.
std::string Utf16File(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return bytes;
}

std::optional<std::string> ReadRecordText(const std::wstring& path) {
    std::optional<std::string> bytes = ReadBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text = *bytes;
    if (text.starts_with("\xFF\xFE")) {
        // The mark takes two bytes, so a file of 6 bytes gives (6 - 2) / 2 = 2 characters; an odd
        // last byte is dropped.
        std::wstring wide((text.size() - 2) / sizeof(wchar_t), L'\0');
        std::copy_n(text.data() + 2, wide.size() * sizeof(wchar_t),
                    reinterpret_cast<char*>(wide.data()));
        text = Utf8(wide);
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    // Line breaks at the end are cut off, so a comparison does not depend on whether the writer
    // ended the file with one.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}
