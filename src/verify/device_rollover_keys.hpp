// SPDX-License-Identifier: Apache-2.0
// The device's own rollover keys, as image verification trusts them for rollover-signed images:
// the rollover records of the revocation storage. Other storages may hold records of the
// rollover type too, but those are only trusted as far as their key signatures go.
#pragma once

#include <codesign/keys.h>

#include "verify/key_storage_buffer.hpp"

namespace cs::verify {

class DeviceRolloverKeys {
public:
    // software: read the revocation storage from the built-in images instead of the platform.
    explicit DeviceRolloverKeys(bool software) noexcept : software_(software) {}

    // True when rec carries the exponent and modulus of one of the device's rollover keys. The
    // revocation storage is read on the first call; a storage that cannot be read holds none.
    [[nodiscard]] bool holds(const code_sign_key_record &rec) noexcept;

private:
    bool software_;
    bool fetched_ = false;
    KeyStorageBuffer storage_;
};

} // namespace cs::verify
