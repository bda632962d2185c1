// One call of the launcher's that may block (a host job, the public-address lookup) run on a thread that
// the starting module owns.
//
// The call writes only into what it holds itself: its results live in a record the call and its owner
// share (a shared_ptr the call's function captures), read by the owner under that record's lock. A
// finished thread is joined; one still blocked when its owner goes (the program ending while a lookup
// waits on the network) is let go, and finishes into its own record, so nothing is ever written into
// freed memory.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class LauncherWorker {
public:
    LauncherWorker() = default;
    LauncherWorker(const LauncherWorker&) = delete;
    LauncherWorker& operator=(const LauncherWorker&) = delete;
    ~LauncherWorker();

    // Starts the call on a new thread; false when a call still runs or no thread could be started.
    bool start(std::function<void()> call);
    // Whether a started call has not returned yet. A call that has returned is joined here.
    bool busy();

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> returned_;
};
