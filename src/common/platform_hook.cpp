// SPDX-License-Identifier: Apache-2.0
// The run-time lookup of a platform library's definitions of the library's hooks.
#include "common/platform_hook.hpp"

#include <dlfcn.h>

#include <initializer_list>

namespace cs {
namespace {

// True when address lies in the object (shared library or program) that holds this function.
bool in_this_object(void *address) noexcept {
    Dl_info found{};
    Dl_info self{};
    return dladdr(address, &found) != 0 && dladdr(reinterpret_cast<void *>(&in_this_object), &self) != 0 &&
           found.dli_fbase == self.dli_fbase;
}

} // namespace

void *find_platform_hook(const char *name) noexcept {
    // RTLD_NEXT searches the objects after the caller's: this function's, which is libcodesign.
    for (void *scope : {RTLD_DEFAULT, RTLD_NEXT}) {
        void *found = dlsym(scope, name);
        if (found != nullptr && !in_this_object(found)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace cs
