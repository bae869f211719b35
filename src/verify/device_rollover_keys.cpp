// SPDX-License-Identifier: Apache-2.0
#include "verify/device_rollover_keys.hpp"

#include <codesign/diag.h>

#include <cstring>

#include "keys/key_record.hpp"

namespace cs::verify {

namespace {

// Tells whether a key equals one of the rollover records in the device's storage, comparing
// exponent, modulus size and modulus bytes. The storage is kept between calls, but each lookup
// walks it again from offset 0.
bool same_key(const code_sign_key_record &a, const code_sign_key_record &b) noexcept {
    return a.pub_exp == b.pub_exp && a.modulus_size == b.modulus_size && a.modulus != nullptr &&
           b.modulus != nullptr && std::memcmp(a.modulus, b.modulus, a.modulus_size) == 0;
}

} // namespace

bool DeviceRolloverKeys::holds(const code_sign_key_record &rec) noexcept {
    if (!fetched_) {
        // Set before the fetch, so a failed read is neither repeated nor reported again.
        fetched_ = true;
        if (storage_.fetch(CS_KEY_STORAGE_REVOCATION, software_) != 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to get the rollover key storage");
        }
    }
    if (!storage_.bytes) {
        return false;
    }
    uint8_t *cursor = storage_.bytes.get();
    uint32_t list_offset = 0;
    while (list_offset < storage_.size) {
        cs::keys::KeyRecord anchor(1);
        // A record that fails here is passed over; the loop relies on list_offset moving forward
        // even then.
        if (anchor.parse_and_verify(&cursor, CS_KEY_TYPE_ROLLOVER, &list_offset, storage_.size) == 0 &&
            same_key(*anchor.v1(), rec)) {
            return true;
        }
    }
    return false;
}

} // namespace cs::verify
