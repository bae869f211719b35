// SPDX-License-Identifier: Apache-2.0
#include "support/random_bytes.hpp"

namespace cstest {

namespace {

// Fills buffers with one engine draw per byte, keeping the low eight bits. The seeded overload
// starts a new engine on each call, while the other advances the shared one, so its bytes depend
// on earlier draws.
template <class Engine> std::vector<std::uint8_t> bytes_from(std::size_t count, Engine &engine) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t &byte : bytes) byte = static_cast<std::uint8_t>(engine());
    return bytes;
}

} // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 engine(seed);
    return bytes_from(count, engine);
}

std::mt19937_64 &random_engine() {
    static std::mt19937_64 engine(0x5eed1234);
    return engine;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) { return bytes_from(count, random_engine()); }

} // namespace cstest
