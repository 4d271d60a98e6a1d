// The client that the launcher benchmark starts: it sets the named event given as its last
// argument (the moment its process is running) and ends. scripts/bench.sh grows it with a data
// section to the sizes measured and signs it with the test PKI.
#include <wren/Handles.h>

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace {

struct LocalFreeDeleter {
    void operator()(LPWSTR* p) const { LocalFree(p); }
};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(
        CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv || argc < 2) {
        return 1;
    }
    const wren::UniqueHandle running(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv.get()[argc - 1]));
    return running && SetEvent(running.get()) ? 0 : 1;
}
