// SPDX-License-Identifier: Apache-2.0
// Names of the envelope tags, index = tag.
#include <codesign/envelope.h>

#include <cstddef>
#include <iterator>

namespace {

// Maps an envelope tag number to a fixed display string by direct indexing, so row order alone
// ties a name to its tag.
constexpr const char *kTagNames[] = {
    "Do Not Use",             // 0
    "Version",                // 1
    "Total Header Length",    // 2
    "Signer identity Length", // 3
    "Signer Name",            // 4
    "CA Serial Number",       // 5
    "CA Name",                // 6
    "Digest Algorithm",       // 7
    "Signature Algorithm",    // 8
    "Modulus Size",           // 9
    "Key Type",               // 10
    "Signed Hash",            // 11
    "Key Version",            // 12
    "SignedV2 Hash",          // 13
    "Key ID",                 // 14
};
// Fails the build on a missing or extra row, but not on swapped ones.
static_assert(std::size(kTagNames) == CS_ENV_TAG_KEY_ID + 1);

} // namespace

extern "C" {

const char *code_sign_env_decode_name(uint32_t tag) {
    // Tag 14 gives "Key ID", 15 and above the fallback; the result is never null and, being a
    // literal, must not be freed.
    return tag < std::size(kTagNames) ? kTagNames[tag] : "UNKNOWN TYPE";
}

} // extern "C"
