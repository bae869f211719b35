// SPDX-License-Identifier: Apache-2.0
// Opening an input file that a command reads: no link followed, no FIFO waited on, and nothing
// but a regular file accepted, each refusal reported as "File NAME ..."; and reading it whole.
#pragma once

#include <codesign/status.h>

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "common/unique_fd.hpp"

namespace cs {

// Opens path for reading without following a link or waiting on a FIFO; -1 for a null path (a
// name that did not convert) or a failed open. The caller checks the type.
[[nodiscard]] int open_read_only(const char *path) noexcept;

// Opens path (null for a name that did not convert) for reading into fd, with its status in st.
// A failed open is kFileOpenFailure, a failed status query stat_failure, a directory or any
// other file that is not regular kUnusableImageFile; each is reported before it is returned.
[[nodiscard]] cs_status open_input_file(const char *path, cs_status stat_failure, UniqueFd &fd,
                                        struct stat &st) noexcept;

// Reads exactly count bytes from where fd stands (a file may hand them out in several reads);
// false when it ends or fails first.
[[nodiscard]] bool read_fully(int fd, std::uint8_t *out, std::size_t count) noexcept;

} // namespace cs
