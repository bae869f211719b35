#include "image_signer.hpp"

#include "errors.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace cssign {

namespace {

void check_fits_int32(uint64_t value, const char *what) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw Failure(std::string(what) + " does not fit the verifier's signed 32-bit offsets");
}

void patch_signature(Bytes &object, uint64_t field_offset, size_t value_length, const RsaKey &key,
                     const Bytes &digest, SignaturePayload payload) {
    Bytes sig = key.sign_digest(digest, payload);
    if (sig.size() > value_length)
        throw Failure("a " + std::to_string(key.bits()) + "-bit key makes " + std::to_string(sig.size()) +
                      "-byte signatures, too long for a " + std::to_string(value_length) + "-byte signature field");
    // A shorter signature goes in with leading zero bytes (the same number).
    auto value = object.begin() + static_cast<std::ptrdiff_t>(field_offset + 3);
    std::fill_n(value, value_length - sig.size(), uint8_t{0});
    std::copy(sig.begin(), sig.end(), value + static_cast<std::ptrdiff_t>(value_length - sig.size()));
}

} // namespace

SignatureSkip skip_for(const BuiltEnvelope &env, uint64_t env_offset) {
    if (!env.signature_tlv_offset) throw Failure("the envelope has no signature field (tag 11)");
    SignatureSkip skip;
    skip.first_offset = env_offset + *env.signature_tlv_offset;
    if (env.second_signature_tlv_offset) skip.second_offset = env_offset + *env.second_signature_tlv_offset;
    skip.length = static_cast<uint16_t>(env.effective_signature_length + 3);
    return skip;
}

Bytes object_digest(std::span<const uint8_t> object, const SignatureSkip &skip, bool zero_header) {
    uint64_t lo = skip.first_offset;
    uint64_t hi = skip.second_offset.value_or(lo);
    if (hi < lo) std::swap(lo, hi);
    const uint64_t size = object.size();
    if (hi + skip.length > size)
        throw Failure("the signature field at offset " + std::to_string(hi) + " (" + std::to_string(skip.length) +
                      " bytes skipped) runs past the end of the object (" + std::to_string(size) + " bytes)");
    if (skip.second_offset && lo + skip.length > hi)
        throw Failure("the signature fields at offsets " + std::to_string(lo) + " and " + std::to_string(hi) +
                      " overlap under the skip length " + std::to_string(skip.length) +
                      ": the verifier cannot hash such an object; put at least " +
                      std::to_string(lo + skip.length - hi) + " more bytes of other TLVs between them");
    if (zero_header && lo < kZeroHeaderSize)
        throw Failure("the signature field must lie after the first 56 bytes, which are hashed as zeros");

    Sha512 h;
    auto feed = [&](uint64_t from, uint64_t to) {
        if (to > from) h.update(object.subspan(from, to - from));
    };
    uint64_t start = 0;
    if (zero_header) {
        const uint8_t zeros[kZeroHeaderSize] = {};
        h.update(zeros);
        start = kZeroHeaderSize;
    }
    feed(start, lo);
    if (skip.second_offset) feed(lo + skip.length, hi);
    feed(hi + skip.length, size);
    return h.finish();
}

SignResult sign_object(Bytes &object, uint64_t env_offset, const BuiltEnvelope &env, const SigningKeys &keys,
                       bool zero_header) {
    if (keys.first == nullptr) throw UsageError("signing needs --key");
    check_fits_int32(object.size(), "the signed object's size");
    SignResult result;
    result.skip = skip_for(env, env_offset);
    const bool dual = result.skip.second_offset.has_value();
    if (dual && keys.second == nullptr) throw UsageError("the envelope has a second signature field: give --second-key");
    if (!dual && keys.second != nullptr) throw UsageError("--second-key needs a second signature field (tag 13)");
    const uint64_t first_field = result.skip.first_offset;
    const size_t first_len = env.signature_value_length;

    const bool first_hashed = dual && first_len + 3 > result.skip.length;
    if (first_hashed) {
        Bytes early = object_digest(object, result.skip, zero_header);
        patch_signature(object, first_field, first_len, *keys.first, early, keys.payload);
        result.first_digest = std::move(early);
    }
    result.digest = object_digest(object, result.skip, zero_header);
    if (!first_hashed) patch_signature(object, first_field, first_len, *keys.first, result.digest, keys.payload);
    if (dual)
        patch_signature(object, *result.skip.second_offset, kSecondSignatureLength, *keys.second, result.digest,
                        keys.payload);
    if (object_digest(object, result.skip, zero_header) != result.digest)
        throw Failure("internal error: writing the signatures changed the signed bytes");
    return result;
}

} // namespace cssign
