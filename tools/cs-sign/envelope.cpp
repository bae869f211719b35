// SPDX-License-Identifier: Apache-2.0
#include "envelope.hpp"

#include "errors.hpp"

#include <deque>
#include <map>

namespace cssign {

namespace {

constexpr uint8_t kTagVersion = 1;
constexpr uint8_t kTagHdrLength = 2;

// Noted as each field is written. The value starts at offset + 3, after the tag byte and the two
// length bytes.
struct PlacedTlv {
    uint8_t tag;
    size_t offset; // envelope offset of the tag byte
    size_t length;
};

// Resolves the order against the standard values and the --tlv arguments, and writes the whole
// envelope. `standard` gives the value of a standard tag (nullopt: not a standard tag).
template <typename StandardValue>
Bytes write_envelope(uint8_t major, uint8_t minor, const std::vector<int> &order, const std::vector<TlvArg> &tlvs,
                     const RegionLayout &layout, StandardValue standard, std::vector<PlacedTlv> *placed) {
    // One queue per tag, in argument order. It holds pointers into tlvs, which the leftover pass
    // below compares by address.
    std::map<uint8_t, std::deque<const TlvArg *>> pending;
    for (const auto &t : tlvs) pending[t.tag].push_back(&t);

    std::vector<std::pair<uint8_t, Bytes>> items;
    for (int entry : order) {
        auto tag = static_cast<uint8_t>(entry);
        // A --tlv value wins over the standard one and is used up once. If the order names a tag
        // twice and one --tlv gives it, the first place gets that value and the second falls back
        // to the standard value.
        if (auto it = pending.find(tag); it != pending.end() && !it->second.empty()) {
            items.emplace_back(tag, it->second.front()->value);
            it->second.pop_front();
        } else if (auto value = standard(tag)) {
            items.emplace_back(tag, std::move(*value));
        } else {
            throw UsageError("tag " + std::to_string(entry) + " in --order has no value: give it with --tlv " +
                             std::to_string(entry) + ":BYTES");
        }
    }
    // Values the order did not use follow in argument order. With two values for tag 20 and one 20
    // in the order, the first was popped above, so its address no longer matches the front; the
    // second matches and is appended here.
    for (const auto &t : tlvs) {
        auto &queue = pending[t.tag];
        if (!queue.empty() && queue.front() == &t) {
            items.emplace_back(t.tag, t.value);
            queue.pop_front();
        }
    }

    // The version field takes 5 bytes and the header length field 7, so H sits at offset 8 and the
    // items start at offset 12.
    ByteWriter w;
    w.u8(kTagVersion);
    w.u16(2);
    w.u8(major);
    w.u8(minor);
    w.u8(kTagHdrLength);
    w.u16(4);
    w.u32(0); // H, patched below
    for (const auto &[tag, value] : items) {
        if (value.size() > 0xFFFF) throw UsageError("TLV " + std::to_string(tag) + " is longer than 65535 bytes");
        // Must run before the tag is written, while w.size() is still the offset of the tag byte.
        if (placed != nullptr) placed->push_back({tag, w.size(), value.size()});
        w.u8(tag);
        w.u16(static_cast<uint16_t>(value.size()));
        w.append(value);
    }
    size_t region = w.size() - kEnvPrefixSize;
    // Pads the region to a multiple of 4: 10 bytes get 2 pad bytes and H becomes 12, while 12
    // bytes get none. An explicit pad count is used as it is, even if the region then ends
    // unaligned.
    size_t pad = layout.pad_count.value_or(region % 4 == 0 ? 0 : 4 - region % 4);
    w.fill(pad, kEnvPadByte);
    // An explicit H is written unchanged and need not match the real region size.
    uint64_t h = layout.hdr_length.value_or(static_cast<uint32_t>(region + pad));
    if (!layout.hdr_length && region + pad > 0xFFFFFFFFu) throw UsageError("envelope too large");
    w.patch_u32(8, static_cast<uint32_t>(h));
    // Trailing zeros come after the region and are not counted in H.
    w.fill(layout.trailing, 0);
    return w.take();
}

void append_sub_tlv(ByteWriter &w, uint8_t tag, const Bytes &value) {
    if (value.size() > 0xFFFF) throw UsageError("signer identity field " + std::to_string(tag) + " is too long");
    w.u8(tag);
    w.u16(static_cast<uint16_t>(value.size()));
    w.append(value);
}

} // namespace

// All three fields are written even when empty, each then as a tag with length 0, so the value is
// at least 9 bytes long.
Bytes signer_identity_value(const SignerIdentity &signer) {
    ByteWriter w;
    append_sub_tlv(w, kEnvTagSignerName, signer.name);
    append_sub_tlv(w, kEnvTagCaSerial, signer.ca_serial);
    append_sub_tlv(w, kEnvTagCaName, signer.ca_name);
    return w.take();
}

// The second signature follows the first here, so by default its length becomes the effective one
// in build_envelope.
std::vector<int> default_envelope_order(const EnvelopeParams &params) {
    std::vector<int> order{kEnvTagSignerId, kEnvTagDigestAlgo, kEnvTagSignAlgo, kEnvTagModSize,
                           kEnvTagKeyType,  kEnvTagSignature,  kEnvTagKeyVersion};
    if (params.second_signature) order.push_back(kEnvTagSecondSignature);
    if (params.key_id) order.push_back(kEnvTagKeyId);
    return order;
}

BuiltEnvelope build_envelope(const EnvelopeParams &params) {
    auto standard = [&](uint8_t tag) -> std::optional<Bytes> {
        switch (tag) {
        case kEnvTagSignerId: return signer_identity_value(params.signer);
        case kEnvTagDigestAlgo: return Bytes{params.digest_algo};
        case kEnvTagSignAlgo: return Bytes{params.sign_algo};
        case kEnvTagModSize: return Bytes{params.mod_size};
        case kEnvTagKeyType: return Bytes{params.key_type};
        case kEnvTagKeyVersion: return Bytes{params.key_version};
        case kEnvTagSignature:
            // With no signature yet, zeros hold its place, so that the envelope already has its
            // final size and offsets.
            return params.signature.empty() ? Bytes(params.signature_length, 0) : params.signature;
        case kEnvTagSecondSignature:
            return params.second_signature_value.empty() ? Bytes(kSecondSignatureLength, 0)
                                                       : params.second_signature_value;
        case kEnvTagKeyId: {
            ByteWriter w;
            // Zero is used only when an explicit order names this tag without a key id; the
            // default order leaves the tag out.
            w.u64(params.key_id.value_or(0));
            return w.take();
        }
        default: return std::nullopt;
        }
    };
    std::vector<PlacedTlv> placed;
    BuiltEnvelope env;
    env.bytes = write_envelope(params.version_major, params.version_minor,
                               params.order.empty() ? default_envelope_order(params) : params.order, params.tlvs,
                               params.layout, standard, &placed);
    // Read back from the bytes, so that an explicit H is reported as written.
    env.hdr_length = get_be32(std::span(env.bytes).subspan(8, 4));
    // Fields are visited in written order, so the later signature field decides the effective
    // length. A first signature of 256 bytes placed after the second one gives 256; placed before
    // it, the result is kSecondSignatureLength. The cast loses nothing, as write_envelope rejects
    // values over 65535 bytes.
    for (const auto &p : placed) {
        if (p.tag == kEnvTagSignature) {
            env.signature_tlv_offset = p.offset;
            env.signature_value_length = p.length;
            env.effective_signature_length = static_cast<uint16_t>(p.length);
        } else if (p.tag == kEnvTagSecondSignature) {
            env.second_signature_tlv_offset = p.offset;
            env.effective_signature_length = kSecondSignatureLength;
        }
    }
    return env;
}

// Uses the same framing as build_envelope but its own tag meanings, and returns only the bytes,
// with no field positions.
Bytes build_ldwm_envelope(const LdwmEnvelopeParams &params) {
    auto standard = [&](uint8_t tag) -> std::optional<Bytes> {
        switch (tag) {
        case 3: return signer_identity_value(params.signer);
        case 7: return Bytes{params.key_type};
        case 8: return Bytes{params.ldwm_algo};
        case 9: return Bytes{params.ldwm_sig_type};
        case 10: return Bytes{params.ldwm_w_param};
        case 11: return Bytes{params.mts_param};
        case 12: return Bytes{params.apath_param};
        default:
            // Reached only for tags not listed above, so a signature_tag of 3 or 7 to 12 would get
            // that tag's parameter instead. With an empty signature there is no placeholder:
            // naming the tag in the order then needs a --tlv value or fails.
            if (tag == params.signature_tag && !params.ldwm_signature.empty()) return params.ldwm_signature;
            return std::nullopt;
        }
    };
    std::vector<int> order = params.order;
    if (order.empty()) {
        order = {3, 7, 8, 9, 10, 11, 12};
        if (!params.ldwm_signature.empty()) order.push_back(params.signature_tag);
    }
    return write_envelope(params.version_major, params.version_minor, order, params.tlvs, params.layout, standard, nullptr);
}

} // namespace cssign
