// SPDX-License-Identifier: Apache-2.0
// The board subtype text of the CPLD, which tells the boards whose boot component carries an
// LDWM envelope (and the header-length rule of that envelope) apart.
#include <codesign/commands.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/device_path.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"

extern "C" {

// Reads at most size - 1 bytes of the subtype file into buffer and terminates them. The buffer
// is left empty on every failure (-1): null buffer, a file that cannot be opened or read.
int platform_get_board_subtype_str(char *buffer, int size) {
    if (buffer == nullptr || size < 1) {
        return -1;
    }
    buffer[0] = '\0';
    const cs::DevicePath path(cs::paths::kBoardSubtype);
    const cs::UniqueFd fd(cs::open_regular(path.c_str(), cs::Access::read));
    if (!fd.valid()) {
        return -1;
    }
    const ssize_t n = cs::sys::read(fd.get(), buffer, static_cast<size_t>(size - 1));
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[n] = '\0';
    return 0;
}

} // extern "C"
