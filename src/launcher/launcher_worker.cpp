/*
 * Runs one blocking call at a time on a thread, with a shared flag raised once the call has
 * returned, so busy() can join without waiting for the call itself.
 */
#include "launcher/launcher_worker.h"

#include <system_error>
#include <utility>

LauncherWorker::~LauncherWorker() {
    if (busy()) thread_.detach();
}

bool LauncherWorker::start(std::function<void()> call) {
    if (busy()) return false;
    // The thread holds its own reference to the flag, so a detached call can still raise it after
    // the worker is gone.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    try {
        thread_ = std::thread([call = std::move(call), returned] {
            call();
            returned->store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return false;
    }
    returned_ = std::move(returned);
    return true;
}

bool LauncherWorker::busy() {
    if (!thread_.joinable()) return false;
    if (!returned_->load(std::memory_order_acquire)) return true;
    thread_.join();
    return false;
}
