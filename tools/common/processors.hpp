// SPDX-License-Identifier: Apache-2.0
// How many processors the process may really use: the machine's count is too many for a process
// bound to a few by its CPU affinity or held to a share by its cgroup's CPU quota.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cstool {

// The processors of the process's CPU affinity, fewer when its cgroup's CPU quota allows fewer;
// at least 1.
unsigned usable_processors();

// The processors a cgroup v2 CPU quota allows the cgroup named in `self_cgroup` (the text of
// /proc/self/cgroup, whose line "0::PATH" names it): the smallest quota / period, rounded up, of
// the cpu.max files from that cgroup up to the root of `hierarchy` (where cgroup v2 is mounted).
// Nothing when no level sets a quota, or there is no cgroup v2 line.
std::optional<unsigned> cgroup_cpu_limit(std::string_view self_cgroup, const std::string &hierarchy);

} // namespace cstool
