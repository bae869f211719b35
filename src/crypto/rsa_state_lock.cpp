// SPDX-License-Identifier: Apache-2.0
#include "crypto/rsa_state_lock.hpp"

namespace cs::crypto {

std::mutex &rsa_state_mutex() noexcept {
    // Constant initialisation makes the mutex usable even during other static initialisation.
    static constinit std::mutex mutex;
    return mutex;
}

} // namespace cs::crypto
