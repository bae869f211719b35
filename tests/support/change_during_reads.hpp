// SPDX-License-Identifier: Apache-2.0
// Changes a file while the library verifies it: the change runs right after the library's n-th
// read of more than four bytes (a package's image header is read first, in one piece of up to
// 64 KiB; then come the envelope copy and the reads of the hashing). Every read after it sees
// the changed file.
#pragma once

#include "common/syscalls.hpp"

#include <cstddef>
#include <functional>
#include <utility>

namespace cstest {

class ChangeDuringReads {
public:
    explicit ChangeDuringReads(std::function<void()> change, int nth = 1) {
        state().change = std::move(change);
        state().done = false;
        state().left = nth;
        state().forward = override_.saved().read;
        override_.table().read = &read;
    }
    ~ChangeDuringReads() { state() = {}; }
    ChangeDuringReads(const ChangeDuringReads &) = delete;
    ChangeDuringReads &operator=(const ChangeDuringReads &) = delete;
    // Whether the change was made.
    [[nodiscard]] bool changed() const { return state().done; }

private:
    struct State {
        std::function<void()> change;
        bool done = false;
        int left = 1;
        ssize_t (*forward)(int, void *, std::size_t) = nullptr;
    };
    static State &state() {
        static State s;
        return s;
    }
    static ssize_t read(int fd, void *buffer, std::size_t count) {
        const ssize_t n = state().forward(fd, buffer, count);
        if (!state().done && count > 4 && --state().left == 0) {
            state().done = true;
            state().change();
        }
        return n;
    }
    cs::test::SyscallOverride override_;
};

} // namespace cstest
