#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// A time limit inside a test, for a step that may block in the kernel (a read of a named pipe
// that the program holds open itself never ends): when the step has not finished in time, the
// test program says so and ends, instead of hanging until the test runner gives up.
class HangWatch {
public:
    HangWatch(const char *what, int seconds) : what(what)
    {
        watcher = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                std::fprintf(stderr, "FAILED: %s did not finish within %d s: the program hangs\n", this->what, seconds);
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~HangWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        watcher.join();
    }
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

private:
    const char *what;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watcher;
};
