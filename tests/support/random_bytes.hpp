// SPDX-License-Identifier: Apache-2.0
// The one source of random test data: deterministic, so that a failure comes back on every run
// and every machine with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace cstest {

// count bytes of a sequence of its own, fixed by seed.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed);
// count bytes from the test program's one generator, continuing its sequence.
std::vector<std::uint8_t> random_bytes(std::size_t count);
// That generator (seeded the same on every run), for tests that draw other values from it.
std::mt19937_64 &random_engine();

} // namespace cstest
