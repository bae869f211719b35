// SPDX-License-Identifier: Apache-2.0
// Calls that must never wait on a FIFO someone put in place of a file: the call runs on a
// thread, and when it has not returned after a few seconds both ends of the FIFO are opened
// and closed again, which releases an open or a read waiting on it, so the test can fail
// instead of hanging.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>

namespace cstest {

// True when call returned on its own.
inline bool returns_without_waiting_on(const std::string &fifo, const std::function<void()> &call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    done.get();
    return false;
}

} // namespace cstest
