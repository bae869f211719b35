// SPDX-License-Identifier: Apache-2.0
// Faults in the system calls the library makes, injected through its system call table: the
// n-th call of one kind (counted from arming, optionally only opens of paths that contain a
// given text) fails, comes up short, or reports end of file. Every other call goes through.
#pragma once

#include "common/syscalls.hpp"

#include <cerrno>
#include <string>

namespace hard {

enum class Call { open, close, read, write, lseek, fstat };

enum class Effect {
    fail,  // returns -1 with errno set, and does nothing
    short_, // read/write: moves one byte less than asked (at least 0 bytes)
    eof,   // read: returns 0 without reading
    over,  // write: writes what was asked and reports one byte more
};

struct Fault {
    Call call;
    Effect effect = Effect::fail;
    unsigned nth = 1;
    std::string path_contains = {}; // open only: count opens of matching paths alone
    int error = EIO;
};

const char *call_name(Call call);
const char *effect_name(Effect effect);

// Arms one fault for its lifetime; only one may be armed at a time.
class SyscallFaults {
public:
    explicit SyscallFaults(Fault fault);
    ~SyscallFaults();
    SyscallFaults(const SyscallFaults &) = delete;
    SyscallFaults &operator=(const SyscallFaults &) = delete;
    // Whether the fault was injected.
    [[nodiscard]] bool hit() const;

private:
    cs::test::SyscallOverride override_;
};

} // namespace hard
