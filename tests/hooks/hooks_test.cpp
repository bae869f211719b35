// SPDX-License-Identifier: Apache-2.0
// This program is a host process with hooks of its own.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

int g_suspends = 0;
int g_verbose_calls = 0;
int g_verbose_fd = -1;
uint32_t g_verbose_value = 0;

using SuspendFn = void (*)();
using SetVerboseFn = void (*)(int, uint32_t);

// The library as the dynamic linker loaded it for this program.
void *library_handle() {
    void *handle = dlopen(CODESIGN_LIBRARY_SONAME, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, handle) << CODESIGN_LIBRARY_SONAME << " is not loaded: " << dlerror();
    return handle;
}

template <typename Fn> Fn symbol(void *scope, const char *name) {
    return reinterpret_cast<Fn>(dlsym(scope, name));
}

} // namespace

extern "C" void cs_process_suspend(void) { ++g_suspends; }

extern "C" void cs_fd_set_verbose(int fd, uint32_t verbose) {
    ++g_verbose_calls;
    g_verbose_fd = fd;
    g_verbose_value = verbose;
}

namespace {

// The library defines the hook itself; the name it exports resolves to this program's definition,
// which is what every call by that name, the library's own included, reaches.
TEST(HostHooks, ProcessSuspendIsReplaced) {
    void *library = library_handle();
    ASSERT_NE(nullptr, library);
    const auto library_own = symbol<SuspendFn>(library, "cs_process_suspend");
    const auto resolved = symbol<SuspendFn>(RTLD_DEFAULT, "cs_process_suspend");
    ASSERT_NE(nullptr, library_own) << "the library exports the hook";
    ASSERT_NE(nullptr, resolved);
    EXPECT_NE(library_own, resolved) << "the library has a definition of its own";
    EXPECT_EQ(&cs_process_suspend, resolved) << "the exported name resolves to the host's definition";

    g_suspends = 0;
    resolved();
    resolved();
    EXPECT_EQ(2, g_suspends);
    library_own(); // the library's default does nothing
    EXPECT_EQ(2, g_suspends);
    dlclose(library);
}

TEST(HostHooks, FdSetVerboseIsReplaced) {
    void *library = library_handle();
    ASSERT_NE(nullptr, library);
    const auto library_own = symbol<SetVerboseFn>(library, "cs_fd_set_verbose");
    const auto resolved = symbol<SetVerboseFn>(RTLD_DEFAULT, "cs_fd_set_verbose");
    ASSERT_NE(nullptr, library_own);
    ASSERT_NE(nullptr, resolved);
    EXPECT_NE(library_own, resolved);
    EXPECT_EQ(&cs_fd_set_verbose, resolved);

    g_verbose_calls = 0;
    resolved(7, 1);
    EXPECT_EQ(1, g_verbose_calls);
    EXPECT_EQ(7, g_verbose_fd);
    EXPECT_EQ(1u, g_verbose_value);
    library_own(9, 0);
    EXPECT_EQ(1, g_verbose_calls);
    EXPECT_EQ(7, g_verbose_fd);
    dlclose(library);
}

} // namespace
