#include "RecordFiles.h"

#include "TestBitness.h"

#include "wren/Handles.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {
constexpr wchar_t kEndOfLines[] = L"-- end of lines --";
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

std::vector<std::wstring> RecordFiles::TakeLogLines() {
    // Every line is one pipe transaction; a last marker line shows that all have been sent. The
    // server answers a line before it files it, so a line may still be filed after the marker:
    // wait until nothing more arrives for a moment.
    form_.Log(kEndOfLines);
    std::vector<std::wstring> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::find(lines.begin(), lines.end(), kEndOfLines) == lines.end() &&
           std::chrono::steady_clock::now() < deadline) {
        lines = pipe_.WaitForLines(lines.size() + 1, 100ms);
    }
    for (std::size_t seen = 0; seen != lines.size();) {
        seen = lines.size();
        lines = pipe_.WaitForLines(seen + 1, 300ms);
    }
    pipe_.Clear();
    std::erase(lines, std::wstring(kEndOfLines));
    return lines;
}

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
    std::sort(names.begin(), names.end());
    return names;
}

void RecordFiles::ClearInstallDir() const {
    for (const std::wstring& name : InstallDirEntries()) {
        const std::wstring path = installDir_ + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path.c_str())) {
            RemoveDirectoryW(path.c_str());
        }
    }
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    const wren::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << "cannot create the test file";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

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
        std::wstring wide((text.size() - 2) / sizeof(wchar_t), L'\0');
        std::copy_n(text.data() + 2, wide.size() * sizeof(wchar_t),
                    reinterpret_cast<char*>(wide.data()));
        text = Utf8(wide);
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}
