#include "verify/entry_common.hpp"

#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/checked.hpp"
#include "verify/signature_in_use.hpp"

namespace cs::verify {

namespace {

// The tag byte and the two length bytes in front of a signature.
constexpr std::int32_t kTlvHeader = 3;

} // namespace

bool envelope_within(std::int64_t object_size, std::int32_t env_offset, std::int32_t env_size) noexcept {
    std::int32_t end = 0;
    if (env_offset < 0 || env_size < 0 || !cs::checked_add(env_offset, env_size, end)) {
        return false;
    }
    return end <= object_size;
}

bool EnvelopeRecord::allocate() noexcept {
    env_ = static_cast<code_sign_envelope_ *>(cs::alloc_zeroed(sizeof(code_sign_envelope_)));
    return env_ != nullptr;
}

void EnvelopeRecord::release() noexcept {
    if (env_ != nullptr) {
        code_sign_cleanup_signature_envelope(env_);
        env_ = nullptr;
    }
}

SkipFields skip_fields(const code_sign_envelope_ &env, std::int32_t env_offset) noexcept {
    SkipFields skip{};
    skip.first = env_offset + env.signature_tlv_offset;
    skip.second = has_second_signature(env) ? env_offset + env.second_signature_tlv_offset : 0;
    skip.length = static_cast<std::uint16_t>(env.signature_length + kTlvHeader);
    return skip;
}


} // namespace cs::verify
