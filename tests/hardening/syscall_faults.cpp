// SPDX-License-Identifier: Apache-2.0
#include "hardening/syscall_faults.hpp"


#include <cstring>
#include <stdexcept>

namespace hard {
namespace {

struct Armed {
    Fault fault;
    cs::sys::Table next; // where calls that are let through go
    unsigned seen = 0;
    bool hit = false;
};

// The hooks below forward through g_armed->next, so they may run only while this is set.
Armed *g_armed = nullptr;

// Counts a call of the armed kind; true when this is the one to break.
bool strikes(Call call, const char *path = nullptr) {
    if (g_armed == nullptr || g_armed->fault.call != call || g_armed->hit) return false;
    if (path != nullptr && !g_armed->fault.path_contains.empty() &&
        std::strstr(path, g_armed->fault.path_contains.c_str()) == nullptr) {
        return false;
    }
    // Only matching calls reach the counter: with nth = 3 the first two go through and the third
    // strikes. Once hit is set, the test at the top turns away later calls, so one arming gives at
    // most one fault.
    if (++g_armed->seen != g_armed->fault.nth) return false;
    g_armed->hit = true;
    return true;
}

int fail(int result = -1) {
    errno = g_armed->fault.error;
    return result;
}

int on_open(const char *path, int flags, mode_t mode) {
    if (strikes(Call::open, path)) return fail();
    return g_armed->next.open(path, flags, mode);
}

int on_close(int fd) {
    if (strikes(Call::close)) {
        // The descriptor is released as close always does, and the error reported.
        g_armed->next.close(fd);
        // errno is set after the real close, which might otherwise overwrite it.
        return fail();
    }
    return g_armed->next.close(fd);
}

ssize_t on_read(int fd, void *buffer, std::size_t count) {
    if (strikes(Call::read)) {
        switch (g_armed->fault.effect) {
        case Effect::fail: return fail();
        case Effect::eof: return 0;
        // Asks for one byte less, such as 4095 for 4096; at count 0 the subtraction would wrap to
        // the largest size_t.
        case Effect::short_: return count == 0 ? 0 : g_armed->next.read(fd, buffer, count - 1);
        case Effect::over: break;
        }
    }
    return g_armed->next.read(fd, buffer, count);
}

ssize_t on_write(int fd, const void *buffer, std::size_t count) {
    if (strikes(Call::write)) {
        switch (g_armed->fault.effect) {
        case Effect::fail: return fail();
        case Effect::short_: return count == 0 ? 0 : g_armed->next.write(fd, buffer, count - 1);
        case Effect::over: {
            const ssize_t n = g_armed->next.write(fd, buffer, count);
            // A real error passes unchanged; 4096 bytes written are reported as 4097.
            return n < 0 ? n : n + 1;
        }
        case Effect::eof: return 0;
        }
    }
    return g_armed->next.write(fd, buffer, count);
}

off_t on_lseek(int fd, off_t offset, int whence) {
    // The effect is not consulted here, nor for open, close and fstat: a strike on these always
    // fails.
    if (strikes(Call::lseek)) return fail();
    return g_armed->next.lseek(fd, offset, whence);
}

int on_fstat(int fd, struct stat *st) {
    if (strikes(Call::fstat)) return fail();
    return g_armed->next.fstat(fd, st);
}

Armed g_slot;

} // namespace

const char *call_name(Call call) {
    // Indexed by the enumerator's value, so the order must follow Call.
    constexpr const char *names[] = {"open", "close", "read", "write", "lseek", "fstat"};
    return names[static_cast<int>(call)];
}

const char *effect_name(Effect effect) {
    constexpr const char *names[] = {"fails", "short", "eof", "over"};
    return names[static_cast<int>(effect)];
}

SyscallFaults::SyscallFaults(Fault fault) {
    if (g_armed != nullptr) throw std::logic_error("a system call fault is already armed");
    // The fresh Armed clears seen and hit left over from an earlier fault.
    g_slot = Armed{std::move(fault), override_.saved()};
    // g_armed is set before the table entries change, so no hook can run from here without a state
    // to read.
    g_armed = &g_slot;
    cs::sys::Table &table = override_.table();
    table.open = on_open;
    table.close = on_close;
    table.read = on_read;
    table.write = on_write;
    table.lseek = on_lseek;
    table.fstat = on_fstat;
}

SyscallFaults::~SyscallFaults() { g_armed = nullptr; }

bool SyscallFaults::hit() const { return g_slot.hit; }

} // namespace hard
