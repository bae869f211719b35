// SPDX-License-Identifier: Apache-2.0
// Signed hashes: a base64 RSA signature of a 64-byte hash, verified against the development
// keys. Input: a flags byte (bit 0 keys built into the library, bit 1 the hardware key source,
// bit 2 verbose, bits 3-4 the product name asked for, bits 5-7 the library allocation to fail,
// 0: none), the 64-byte hash, then the base64 text
// (up to its first zero byte). The base64 decoder is also checked on its own against the
// decoding rule it implements.
#include "fuzz_support.hpp"

#include <array>
#include <string>
#include <vector>

namespace {

std::string g_keystore_root;
std::string g_sorrel_root;

constexpr std::array<const char *, 4> kProducts = {nullptr, "CODESIGN DEV PRODUCTION 1", "CS DEV PROD 2",
                                                   "SOME OTHER PRODUCT"};

// The decoding rule: 'A'-'Z', 'a'-'z', '0'-'9', '+', '/' carry 0 to 63, every other character
// six zero bits; full groups of four give three bytes; a final '=' ends in a group of two bytes,
// or of one byte when the character before it is '=' too; other trailing characters are ignored.
uint32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

int expected_length(const std::string &text) {
    const auto n = static_cast<int>(text.size());
    int groups = n / 4;
    int tail = 0;
    if (text.back() == '=') {
        --groups;
        tail = n >= 2 && text[text.size() - 2] == '=' ? 1 : 2;
    }
    return 3 * groups + tail;
}

std::vector<uint8_t> expected_bytes(const std::string &text, int length) {
    std::vector<uint8_t> out;
    auto v = [&](size_t i) { return sextet(text[i]); };
    const size_t groups = static_cast<size_t>(length / 3);
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t bits = v(4 * g) << 18 | v(4 * g + 1) << 12 | v(4 * g + 2) << 6 | v(4 * g + 3);
        out.push_back(static_cast<uint8_t>(bits >> 16));
        out.push_back(static_cast<uint8_t>(bits >> 8));
        out.push_back(static_cast<uint8_t>(bits));
    }
    const size_t at = 4 * groups;
    if (length % 3 >= 1) out.push_back(static_cast<uint8_t>(v(at) << 2 | v(at + 1) >> 4));
    if (length % 3 == 2) out.push_back(static_cast<uint8_t>(v(at + 1) << 4 | v(at + 2) >> 2));
    return out;
}

void check_decoder(const std::string &text) {
    if (text.empty()) {
        return;
    }
    // The decoder gets a text of exactly its length, without a terminator.
    const std::vector<char> unterminated(text.begin(), text.end());
    const auto n = static_cast<int>(unterminated.size());
    const int length = rvl_map_from_base64(unterminated.data(), n, nullptr);
    if (length != expected_length(text)) {
        fuzz::fail("base64 decoded length differs from the rule");
    }
    if (length < 1) {
        return;
    }
    std::vector<uint8_t> decoded(static_cast<size_t>(length));
    uint8_t *cursor = decoded.data();
    if (rvl_map_from_base64(unterminated.data(), n, &cursor) != length || cursor != decoded.data() + length) {
        fuzz::fail("base64 decoding wrote another length than it announced");
    }
    if (decoded != expected_bytes(text, length)) {
        fuzz::fail("base64 decoded bytes differ from the rule");
    }
}

} // namespace

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    g_keystore_root = fuzz::prepared_device("keystore");
    g_sorrel_root = fuzz::prepared_device("sorrel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const auto hash = in.bytes<SHA512_DIGEST_LENGTH_BYTES>();
    const std::span<const uint8_t> rest = in.rest();
    const std::string text(rest.begin(), std::find(rest.begin(), rest.end(), uint8_t{0}));

    check_decoder(text);

    cs_host_set_device_root(((flags & 2) != 0 ? g_sorrel_root : g_keystore_root).c_str());
    const uint32_t operation_type = (flags & 1) != 0 ? CS_OP_SOFTWARE_KEYS : 0;
    bool failed = false;
    (void)fuzz::with_failing_allocation(
        flags >> 5,
        [&] {
            return code_sign_verify_hash_signature(text.c_str(), hash.data(), (flags >> 2) & 1,
                                                   kProducts[(flags >> 3) & 3], operation_type);
        },
        failed);
    fuzz::expect_nothing_left_open();
    return 0;
}
