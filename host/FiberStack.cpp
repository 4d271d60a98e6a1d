#include "FiberStack.h"

#include <windows.h>

namespace {

struct TFiberJob {
    int (*work)(void*) noexcept;
    void* context;
    void* returnTo; // the fiber that started the job
    int result;
};

void WINAPI FiberMain(void* parameter) {
    auto* job = static_cast<TFiberJob*>(parameter);
    job->result = job->work(job->context);
    // A fiber's routine must never return: that would end the thread.
    SwitchToFiber(job->returnTo);
}

// The calling thread as a fiber, for as long as the scope lives.
class TThreadAsFiber {
  public:
    TThreadAsFiber() : fiber_(ConvertThreadToFiber(nullptr)) {}
    TThreadAsFiber(const TThreadAsFiber&) = delete;
    TThreadAsFiber& operator=(const TThreadAsFiber&) = delete;
    ~TThreadAsFiber() {
        if (fiber_ != nullptr) {
            ConvertFiberToThread();
        }
    }
    // Null when the thread could not be made a fiber (or is one already).
    void* Get() const { return fiber_; }

  private:
    void* fiber_;
};

// Owner of a fiber made by CreateFiberEx.
class TFiber {
  public:
    explicit TFiber(void* fiber) : fiber_(fiber) {}
    TFiber(const TFiber&) = delete;
    TFiber& operator=(const TFiber&) = delete;
    ~TFiber() {
        if (fiber_ != nullptr) {
            DeleteFiber(fiber_);
        }
    }
    void* Get() const { return fiber_; }

  private:
    void* fiber_;
};

} // namespace

int RunOnFiberStack(std::size_t stackReserve, int (*work)(void*) noexcept, void* context) noexcept {
    const TThreadAsFiber thread;
    if (thread.Get() == nullptr) {
        return work(context);
    }
    TFiberJob job{work, context, thread.Get(), 0};
    const TFiber fiber(CreateFiberEx(0, stackReserve, 0, &FiberMain, &job));
    if (fiber.Get() == nullptr) {
        return work(context);
    }
    SwitchToFiber(fiber.Get());
    return job.result;
}
