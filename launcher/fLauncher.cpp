#include "fLauncher.h"

#include "Wrenmail.Pipes.h"
#include "wren/CommandLine.h"

#include <windows.h>

TLauncherForm::TLauncherForm() : commandLine_(GetCommandLineW()) { AfterConstruction(); }

TLauncherForm::TLauncherForm(std::wstring commandLine, bool runSequence)
    : commandLine_(std::move(commandLine)) {
    if (runSequence) {
        AfterConstruction();
    }
}

void TLauncherForm::AfterConstruction() { RunWrenmail(); }

bool TLauncherForm::Is64Bit() { return sizeof(void*) == 8; }

std::wstring TLauncherForm::GetBitness() { return Is64Bit() ? L"64" : L"32"; }

std::wstring TLauncherForm::ExeFileName() { return L"Wrenmail" + GetBitness() + L".exe"; }

std::wstring CommandLineTail(std::wstring_view commandLine) {
    return std::wstring(wren::CommandLineTail(commandLine));
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Placeholder sequence until the run sequence lands.
void TLauncherForm::RunWrenmail() {}
void TLauncherForm::CheckDiagnosticMode() {
    DiagnosticMode = false;
    for (const std::wstring& argument : wren::CommandLineArguments(commandLine_)) {
        if (wren::AsciiUpper(argument) == L"DIAG") {
            DiagnosticMode = true;
        }
    }
}
bool TLauncherForm::MutexExists(const std::wstring&) { return false; }
bool TLauncherForm::ProcessExists(const std::wstring&) { return false; }
void TLauncherForm::RunCommandAndWait(const std::wstring&, bool) {}
void TLauncherForm::Log(const std::wstring& AText) {
    if (DiagnosticMode) {
        try {
            TPBPipeClient::SendData(DiagnosticPipePath, AText);
        } catch (const std::exception&) {
            // A line that cannot be sent is lost; the sequence goes on unchanged.
        }
    } else if (IsDebuggerPresent()) {
        OutputDebugStringW(AText.c_str());
    }
}
