// SPDX-License-Identifier: Apache-2.0
#include "common/syscalls.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace cs::sys {
namespace {

// open is variadic; the table holds a function of fixed arguments.
int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Table kReal = {
    real_open, ::close, ::read, ::write, ::lseek, ::fstat,
};

Table g_table = kReal;

} // namespace

Table &table() noexcept { return g_table; }

const Table &real() noexcept { return kReal; }

} // namespace cs::sys

namespace cs::test {

SyscallOverride::SyscallOverride() noexcept : saved_(cs::sys::table()) {}

SyscallOverride::~SyscallOverride() { cs::sys::table() = saved_; }

} // namespace cs::test
