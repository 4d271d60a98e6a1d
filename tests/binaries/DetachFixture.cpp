// The detach check's fixtures (no-detached-threads.sh): built once detaching a std::thread and once
// joining one, which links the runtime's detach without calling it. Never run.
#include <thread>

int main() {
    std::thread worker([] {});
#ifdef WREN_DETACH_FIXTURE
    worker.detach();
#else
    worker.join();
#endif
    return 0;
}
