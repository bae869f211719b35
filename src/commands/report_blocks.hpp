// SPDX-License-Identifier: Apache-2.0
// The blocks of the running-software report: one per boot component (entity), printed on
// standard output after the entity's heading.
#pragma once

#include <codesign/platform.h>
#include <codesign/status.h>

#include <cstdint>
#include <limits>

#include "common/show_messages.hpp"

namespace cs::report {

// The show-message names and label(), for the report blocks.
using namespace cs::show;

// The envelope length as the parsers take it (a signed count).
inline std::int32_t envelope_length(const platform_code_sign_info &info) noexcept {
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(info.envelope_len < kMax ? info.envelope_len : kMax);
}

// The name of the component that verified an entity, "Unknown" past the last entity.
const char *verifier_name(std::uint16_t verifier_entity) noexcept;

// Each block reads the platform's record and leaves it as it is. reporter is the name the
// show-command debug lines carry.
void show_standard_block(const platform_code_sign_info &info) noexcept;
void show_microloader_block(const platform_code_sign_info &info) noexcept;
void show_ldwm_block(const platform_code_sign_info &info, const char *reporter) noexcept;

} // namespace cs::report
