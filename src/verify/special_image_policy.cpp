// SPDX-License-Identifier: Apache-2.0
#include "verify/special_image_policy.hpp"

#include <codesign/diag.h>
#include <codesign/keys.h>
#include <codesign/platform.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"

namespace cs::verify {

namespace {

constexpr int kSpecialImagesLoadable = 1;

} // namespace

// Decides before hashing starts, from the key type, the device's load status and the operation
// type. The load status is read even when the key is not special.
SpecialImage special_image_policy(const code_sign_envelope_ &env, std::uint32_t operation_type, const char *reporter,
                                  const char *name) {
    const std::uint8_t key_type = env.key_type;
    const int load_status = platform_get_dev_image_load_status();
    if (key_type != CS_KEY_TYPE_SPECIAL || load_status == kSpecialImagesLoadable) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is allowed.", reporter);
        return SpecialImage::Allowed;
    }
    // Any single bit of the mask makes this a boot scenario.
    if ((operation_type & CS_OP_BOOT_SCENARIO_MASK) != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is not allowed, and this is a boot scenario.", reporter);
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Cannot load a special image as the operation type is boot.", reporter);
        // The refusal reaches the operator here, so the caller only has to stop.
        cs_errmsg(cs::status::kSpecialImageBootFailure, name, nullptr);
        return SpecialImage::Refused;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Special image is not allowed, but this is not a boot scenario.", reporter);
    return SpecialImage::NoticeDue;
}

// Call this only once the image has verified. Allowed needs no message and Refused has already had
// its own, so NoticeDue alone prints.
void report_special_image_notice(SpecialImage decision, const char *name) {
    if (decision == SpecialImage::NoticeDue) {
        cs_errmsg(cs::status::kSpecialImagesNotSupported, name, nullptr);
    }
}

} // namespace cs::verify
