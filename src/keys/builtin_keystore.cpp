// SPDX-License-Identifier: Apache-2.0
// The built-in key storage images. cs_primary is generated from the key storage source named by
// the CODESIGN_KEYSTORE_SOURCE build setting (the development keys unless a maker supplies its
// own image): a comma-separated list of byte values. The revocation image holds no record and
// the backup image is empty.
#include <codesign/keys.h>

#include "keys/builtin_keystore.hpp"

#include <array>

#ifndef CODESIGN_KEYSTORE_SOURCE
#error "CODESIGN_KEYSTORE_SOURCE must name the built-in key storage source"
#endif

extern "C" {

uint8_t cs_primary[] = {
#include CODESIGN_KEYSTORE_SOURCE
};

uint8_t cs_revocation[CS_REVOCATION_SIZE] = {};

uint8_t cs_backup[CS_BACKUP_SIZE];

} // extern "C"

namespace cs {
namespace {

const std::array<std::span<const uint8_t>, 3> kImages{
    std::span<const uint8_t>(cs_primary, sizeof cs_primary),
    std::span<const uint8_t>(cs_revocation, sizeof cs_revocation),
    std::span<const uint8_t>(cs_backup, sizeof cs_backup),
};

} // namespace

std::optional<std::span<const uint8_t>> builtin_image(uint32_t storage_type) noexcept {
    if (storage_type >= kImages.size()) {
        return std::nullopt;
    }
    return kImages[storage_type];
}

} // namespace cs
