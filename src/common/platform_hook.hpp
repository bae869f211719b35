// SPDX-License-Identifier: Apache-2.0
// Finding a platform library's definition of a hook that libcodesign also defines.
//
// The library's definitions of the hardware key source functions are weak defaults that a
// platform library replaces. A static link replaces them whatever the order of the libraries
// (the platform library's strong definitions win), but the dynamic linker hands every caller,
// the library included, the first definition in the program's lookup order: with libcodesign
// linked ahead of the platform library, that was the library's own default, and the device's
// hardware key source went unused. The defaults therefore ask for the name at run time.
#pragma once

namespace cs {

// The definition of the function `name` that the program sees outside libcodesign: the first
// in the program's lookup order that is not the library's (the program's own, or a library
// linked ahead of libcodesign), else the next one after libcodesign (a library linked after
// it); null when there is none, and always in a static program (its link chose already).
void *find_platform_hook(const char *name) noexcept;

template <typename Fn> Fn platform_hook(const char *name) noexcept {
    return reinterpret_cast<Fn>(find_platform_hook(name));
}

} // namespace cs
