// SPDX-License-Identifier: Apache-2.0
// Opening files that others may have put in place: never through a symbolic link, never waiting
// on a FIFO or a device, and only ever handing out a regular file.
#pragma once

namespace cs {

enum class Access {
    read,    // read only
    append,  // write at the end, creating the file when it is missing
    rewrite, // write from the start, creating the file when it is missing; emptied once accepted
};

// The open flags for access: no link followed, no wait, closed on exec.
[[nodiscard]] int regular_open_flags(Access access) noexcept;

// Keeps fd (the caller's, from an open with regular_open_flags) only when it is a regular file
// and, for writing, one with a single name: writing through another name would change a file
// the caller never named. Returns fd, or -1 after closing it, with errno EINVAL (not regular),
// EMLINK (more than one name) or the error of the status query or the truncation. A negative
// fd is handed back as it is.
[[nodiscard]] int adopt_regular(int fd, Access access) noexcept;

// Opens path for access with regular_open_flags and adopt_regular; new files get mode 0666
// less the umask. Returns the descriptor or -1 with errno set.
[[nodiscard]] int open_regular(const char *path, Access access) noexcept;

// Removes path when it is a regular file (a link, a directory or anything else is left alone).
// Returns 0 when it was removed.
int remove_regular(const char *path) noexcept;

} // namespace cs
