// SPDX-License-Identifier: Apache-2.0
#include "key_record.hpp"

#include "errors.hpp"

#include <deque>
#include <map>

namespace cssign {

namespace {

constexpr uint8_t kV1KeyType = 1, kV1SigAlgo = 2, kV1KeyInfo = 3, kV1Modulus = 4, kV1Exponent = 5,
                  kV1KeyVersion = 6, kV1ProductName = 7, kV1SignedHash = 8;
constexpr uint8_t kV2EnvVersion = 1, kV2KeyUsage = 2, kV2StartTime = 3, kV2EndTime = 4, kV2KeyFormat = 5,
                  kV2PayloadLength = 6, kV2SignedHash = 7, kV2KeyType = 17, kV2KeyAlgo = 18, kV2KeyInfo = 19,
                  kV2PublicKey = 20, kV2Exponent = 21, kV2KeyVersion = 22, kV2ProductName = 23;

bool is_v1(const KeyRecordParams &params) { return params.format == KeyRecordFormat::V1; }

bool has_signature(const KeyRecordParams &params) { return params.signer != nullptr || !params.raw_signature.empty(); }

uint8_t signed_hash_tag(const KeyRecordParams &params) { return is_v1(params) ? kV1SignedHash : kV2SignedHash; }

// Tags whose TLV encloses the TLVs after it: only the 3-byte header is written.
bool is_enclosing(const KeyRecordParams &params, uint8_t tag) {
    return is_v1(params) ? tag == kV1KeyInfo : (tag == kV2KeyInfo || tag == kV2PayloadLength);
}

Bytes be_bytes(uint64_t v, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

Bytes exponent_value(const KeyRecordParams &params) {
    if (params.ldwm) return {};
    if (params.exponent_size != 3 && params.exponent_size != 4) throw UsageError("--exponent-size must be 3 or 4");
    if (params.pub_exp >> (8 * params.exponent_size))
        throw UsageError("the public exponent does not fit in " + std::to_string(params.exponent_size) + " bytes");
    return be_bytes(params.pub_exp, params.exponent_size);
}

uint16_t key_info_length(const KeyRecordParams &params) {
    if (params.key_info_length) return *params.key_info_length;
    size_t len = params.public_key.size() + exponent_value(params).size() + 6;
    if (len > 0xFFFF) throw UsageError("the public key is too long for a key record");
    return static_cast<uint16_t>(len);
}

// The value of a standard tag; nullopt for a tag the version does not define.
std::optional<Bytes> standard_value(const KeyRecordParams &params, uint8_t tag, size_t signature_length) {
    if (tag == signed_hash_tag(params)) return Bytes(signature_length, 0);
    if (is_v1(params)) {
        switch (tag) {
        case kV1KeyType: return Bytes{params.key_type};
        case kV1SigAlgo: return Bytes{params.algorithm};
        case kV1Modulus: return params.public_key;
        case kV1Exponent: return exponent_value(params);
        case kV1KeyVersion: return Bytes{params.key_version};
        case kV1ProductName: return params.product_name;
        default: return std::nullopt;
        }
    }
    // Version 2's own table, kept apart from version 1's above: the versions number and
    // encode their fields differently.
    switch (tag) {
    case kV2EnvVersion: return be_bytes(params.env_version, 2);
    case kV2KeyUsage: return be_bytes(params.key_usage, 2);
    case kV2StartTime: return be_bytes(params.start_timestamp, 8);
    case kV2EndTime: return be_bytes(params.end_timestamp, 8);
    case kV2KeyFormat: return Bytes{params.key_format};
    case kV2KeyType: return Bytes{params.key_type};
    case kV2KeyAlgo: return Bytes{params.algorithm};
    case kV2PublicKey: return params.public_key;
    case kV2Exponent: return exponent_value(params);
    case kV2KeyVersion: return Bytes{params.key_version};
    case kV2ProductName: return params.product_name;
    default: return std::nullopt;
    }
}

struct Item {
    uint8_t tag;
    Bytes value;
    bool enclosing = false;     // header only; the length field is `enclosed_length`
    uint16_t enclosed_length = 0;
};

} // namespace

std::vector<int> default_key_record_order(const KeyRecordParams &params) {
    std::vector<int> order;
    if (is_v1(params)) {
        order = {kV1KeyType, kV1SigAlgo, kV1KeyInfo, kV1Modulus, kV1Exponent, kV1KeyVersion, kV1ProductName};
    } else {
        order = {kV2EnvVersion, kV2KeyUsage, kV2StartTime, kV2EndTime, kV2KeyFormat, kV2PayloadLength, kV2KeyType,
                 kV2KeyAlgo,    kV2KeyInfo,  kV2PublicKey, kV2Exponent, kV2KeyVersion, kV2ProductName};
    }
    if (has_signature(params)) order.push_back(signed_hash_tag(params));
    return order;
}

Bytes key_record_signed_digest(std::span<const uint8_t> record, size_t signature_tlv_offset, size_t signature_length) {
    Sha512 h;
    h.update(record.first(signature_tlv_offset));
    h.update(record.subspan(signature_tlv_offset + 3 + signature_length));
    return h.finish();
}

BuiltKeyRecord build_key_record(const KeyRecordParams &params) {
    const bool v1 = is_v1(params);
    if (params.align != 1 && params.align != 4 && params.align != 8) throw UsageError("--align must be 1, 4 or 8");
    const size_t signature_length =
        !params.raw_signature.empty() ? params.raw_signature.size() : (params.signer ? params.signer->size_bytes() : 0);
    if (signature_length > 0xFFFF) throw UsageError("the key signature is too long");

    // Resolve the order: --tlv values first, then the standard values.
    std::map<uint8_t, std::deque<const TlvArg *>> pending;
    for (const auto &t : params.tlvs) pending[t.tag].push_back(&t);
    std::vector<Item> items;
    for (int entry : params.order.empty() ? default_key_record_order(params) : params.order) {
        auto tag = static_cast<uint8_t>(entry);
        if (auto it = pending.find(tag); it != pending.end() && !it->second.empty()) {
            items.push_back({tag, it->second.front()->value});
            it->second.pop_front();
        } else if (is_enclosing(params, tag)) {
            items.push_back({tag, {}, true});
        } else if (auto value = standard_value(params, tag, signature_length)) {
            if (tag == signed_hash_tag(params) && !has_signature(params))
                throw UsageError("the Signed Hash TLV needs --sign-with or --raw-signature");
            items.push_back({tag, std::move(*value)});
        } else {
            throw UsageError("tag " + std::to_string(entry) + " in --order has no value: give it with --tlv " +
                             std::to_string(entry) + ":BYTES");
        }
    }
    for (const auto &t : params.tlvs) {
        auto &queue = pending[t.tag];
        if (!queue.empty() && queue.front() == &t) {
            items.push_back({t.tag, t.value});
            queue.pop_front();
        }
    }

    // Lengths of the enclosing TLVs.
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].enclosing) continue;
        if ((v1 && items[i].tag == kV1KeyInfo) || (!v1 && items[i].tag == kV2KeyInfo)) {
            items[i].enclosed_length = key_info_length(params);
        } else if (params.key_payload_length) {
            items[i].enclosed_length = *params.key_payload_length;
        } else {
            size_t covered = 0;
            for (size_t j = i + 1; j < items.size() && items[j].tag != kV2SignedHash; ++j)
                covered += 3 + (items[j].enclosing ? 0 : items[j].value.size());
            if (covered > 0xFFFF) throw UsageError("the key payload is too long");
            items[i].enclosed_length = static_cast<uint16_t>(covered);
        }
    }

    ByteWriter w;
    w.u8(v1 ? kKeyRecordV1Tag : (params.format == KeyRecordFormat::V2Signed ? kKeyRecordV2SignedTag : kKeyRecordV2Tag));
    w.u16(0); // key_rec_len, patched below
    w.u32(params.revoked ? 0 : kKeyRecordStartMagic);
    if (!v1) w.u64(params.key_id);
    const size_t tlv_start = w.size();

    BuiltKeyRecord built;
    for (const auto &item : items) {
        if (item.tag == signed_hash_tag(params)) {
            built.signature_tlv_offset = w.size();
            built.signature_length = item.value.size();
        }
        w.u8(item.tag);
        if (item.enclosing) {
            w.u16(item.enclosed_length);
            continue;
        }
        if (item.value.size() > 0xFFFF) throw UsageError("TLV " + std::to_string(item.tag) + " is too long");
        w.u16(static_cast<uint16_t>(item.value.size()));
        w.append(item.value);
    }
    // Pad runs: each fills up to the next multiple of 4 (a whole run of 4 when already there),
    // until the record with its end magic is a multiple of `align`.
    const uint8_t pad = v1 ? kKeyRecordV1Pad : kKeyRecordV2Pad;
    while ((w.size() + 4) % params.align != 0) w.fill(4 - w.size() % 4, pad);

    const size_t tlv_length = w.size() - tlv_start;
    if (tlv_length > 0xFFFF) throw UsageError("the key record is longer than 65535 bytes");
    w.patch_u16(1, static_cast<uint16_t>(tlv_length));
    w.u32(kKeyRecordEndMagic);
    built.bytes = w.take();

    if (built.signature_tlv_offset) {
        auto value = built.bytes.begin() + static_cast<std::ptrdiff_t>(*built.signature_tlv_offset + 3);
        if (!params.raw_signature.empty()) {
            std::copy(params.raw_signature.begin(), params.raw_signature.end(), value);
        } else {
            Bytes digest = key_record_signed_digest(built.bytes, *built.signature_tlv_offset, built.signature_length);
            Bytes sig = params.signer->sign_digest(digest, params.payload);
            std::copy(sig.begin(), sig.end(), value);
        }
    }
    return built;
}

} // namespace cssign
