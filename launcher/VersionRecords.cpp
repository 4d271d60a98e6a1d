// The version records: the launcher config and the install config in the per-user install
// folder, and the client executable's path worked out from them.

#include "fLauncher.h"

#include "XmlDocument.h"
#include "wren/CommandLine.h"

#include <windows.h>
#include <shlobj.h>

namespace {

// A history entry is any child of Main named "Old" in any mix of ASCII case.
bool IsHistoryEntry(const XmlNode& node) {
    return wren::AsciiUpper(node.Name()) == L"OLD";
}

// Main, or Current in Main, as the rewrite needs them; a concurrent writer may have removed it
// since the file was read.
XmlNode RequiredChild(const XmlNode& parent, const std::wstring& name) {
    std::optional<XmlNode> child = parent.FindChild(name);
    if (!child) {
        throw EXMLDocError(L"Node \"" + name + L"\" not found");
    }
    return std::move(*child);
}

// Reads a waiting install config. Another launcher started at the same moment may take it over
// and delete it between the existence test and the read: a file that is gone by then counts as
// no install config (that launcher has merged it already). Other read errors pass on.
bool ReadWaitingInstallConfig(TLauncherForm& launcher, const std::wstring& path,
                              std::wstring& version, std::wstring& bitness) {
    try {
        launcher.GetVersionFromConfig(path, version, bitness);
        return true;
    } catch (const EDOMParseError&) {
        if (FileExists(path)) {
            throw;
        }
        return false;
    }
}

} // namespace

std::wstring TLauncherForm::GetHomePath() {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) !=
        S_OK) {
        return {};
    }
    return buffer;
}

std::wstring TLauncherForm::GetWrenmailInstallDir() {
    return GetHomePath() + L"\\Wrenmail";
}

std::wstring TLauncherForm::GetLauncherConfigFilePath() {
    return GetWrenmailInstallDir() + L"\\config" + GetBitness() + L".xml";
}

std::wstring TLauncherForm::GetInstallConfigFilePath() {
    return GetWrenmailInstallDir() + L"\\Install_config" + GetBitness() + L".xml";
}

void TLauncherForm::GetVersionFromConfig(const std::wstring& FilePath, std::wstring& Version,
                                         std::wstring& Bitness) {
    Version.clear();
    Bitness.clear();
    const XmlDocument document = XmlDocument::LoadFromFile(FilePath);
    const std::optional<XmlNode> main = document.Node().FindChild(L"Main");
    if (!main) {
        return;
    }
    const std::optional<XmlNode> current = main->FindChild(L"Current");
    if (!current) {
        return;
    }
    Version = current->AttributeText(L"version");
    if (std::optional<std::wstring> bitness = current->Attribute(L"bitness")) {
        Bitness = std::move(*bitness);
    }
}

void TLauncherForm::CreateNewConfig(const std::wstring& FilePath, const std::wstring& Version,
                                    const std::wstring& Bitness) {
    const XmlDocument document = XmlDocument::LoadFromString(L"<Main></Main>");
    XmlNode current = RequiredChild(document.Node(), L"Main").AppendChild(L"Current");
    current.SetAttribute(L"version", Version);
    current.SetAttribute(L"bitness", Bitness);
    document.Save(FilePath);
}

void TLauncherForm::WriteVersionToConfig(const std::wstring& FilePath, const std::wstring& Version,
                                         const std::wstring& Bitness) {
    if (!RecordFileExists(FilePath)) {
        CreateNewConfig(FilePath, Version, Bitness);
        return;
    }
    std::wstring recordedVersion;
    std::wstring recordedBitness;
    GetVersionFromConfig(FilePath, recordedVersion, recordedBitness);
    if (recordedVersion.empty()) {
        CreateNewConfig(FilePath, Version, Bitness);
    } else if (recordedVersion != Version) {
        WriteVersionToConfigInternal(FilePath, Version, Bitness);
    }
    // The same version is left as it is, even with another bitness.
}

void TLauncherForm::WriteVersionToConfigInternal(const std::wstring& FilePath,
                                                 const std::wstring& Version,
                                                 const std::wstring& Bitness) {
    const XmlDocument document = XmlDocument::LoadFromFile(FilePath);
    XmlNode main = RequiredChild(document.Node(), L"Main");
    XmlNode current = RequiredChild(main, L"Current");
    const std::wstring previousVersion = current.AttributeText(L"version");
    // Another launcher may have merged the same version since the caller read the file: then
    // there is nothing to do, and the version must not enter its own history.
    if (previousVersion == Version) {
        return;
    }
    const std::wstring previousBitness = current.AttributeText(L"bitness");
    current.SetAttribute(L"version", Version);
    current.SetAttribute(L"bitness", Bitness);

    // The incoming version's own history entry (the last one, when there are several) is
    // reused for the outgoing version, so switching back and forth does not grow the history.
    std::optional<XmlNode> target;
    const long count = main.ChildCount();
    for (long index = 0; index < count; ++index) {
        XmlNode child = main.Child(index);
        if (child.Attribute(L"version") == Version && child.Attribute(L"bitness") == Bitness &&
            IsHistoryEntry(child)) {
            target = std::move(child);
        }
    }
    if (!target) {
        target = main.AppendChild(L"Old");
    }
    target->SetAttribute(L"version", previousVersion);
    target->SetAttribute(L"bitness", previousBitness);
    document.Save(FilePath);
}

std::wstring TLauncherForm::GetExePath() {
    std::wstring result;
    const std::wstring installConfig = GetInstallConfigFilePath();
    const std::wstring launcherConfig = GetLauncherConfigFilePath();
    std::wstring version;
    std::wstring bitness;

    if (FileExists(installConfig) &&
        ReadWaitingInstallConfig(*this, installConfig, version, bitness)) {
        if (!version.empty()) {
            WriteVersionToConfig(launcherConfig, version, bitness);
        }
        // Reached only when the merge went through; otherwise the next start meets it again.
        DeleteFileW(installConfig.c_str());
    } else {
        Log(L"No install config at : " + installConfig);
    }

    if (FileExists(launcherConfig)) {
        GetVersionFromConfig(launcherConfig, version, bitness);
        Log(L"Found config at : " + launcherConfig);
        if (!version.empty() && !bitness.empty()) {
            result = GetWrenmailInstallDir() + L"\\Main\\" + version + L"\\" +
                     bitness.substr(0, 2) + L"\\" + ExeFileName();
        } else {
            Log(L"Cannot detect curent version");
        }
    } else {
        Log(L"No config at : " + launcherConfig);
    }
    return result;
}
