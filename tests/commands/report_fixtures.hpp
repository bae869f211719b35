// SPDX-License-Identifier: Apache-2.0
// Device fixtures for the report tests: standard and LDWM signature envelopes built byte by
// byte, entity folders of the host platform, and debug classes switched on for one test.
#pragma once

#include <codesign/codesign.h>

#include "support/test_support.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rpt {

using Bytes = std::vector<uint8_t>;

inline void put_be(Bytes &out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes tlv(uint8_t tag, const Bytes &value) {
    Bytes out{tag};
    put_be(out, value.size(), 2);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The version and header-length prefix, the TLVs, and the pad bytes that close the region on a
// multiple of four.
inline Bytes envelope(uint8_t major, const std::vector<Bytes> &tlvs) {
    Bytes region;
    for (const Bytes &t : tlvs) region.insert(region.end(), t.begin(), t.end());
    while (region.size() % 4 != 0) region.push_back(0xEB);
    Bytes out{1, 0, 2, major, 1, 2, 0, 4};
    put_be(out, region.size(), 4);
    out.insert(out.end(), region.begin(), region.end());
    return out;
}

inline Bytes signer_identity(const std::string &name, const Bytes &serial, const Bytes &ca_name) {
    Bytes value = tlv(4, text(name));
    const Bytes s = tlv(5, serial), c = tlv(6, ca_name);
    value.insert(value.end(), s.begin(), s.end());
    value.insert(value.end(), c.begin(), c.end());
    return tlv(3, value);
}

// A standard envelope; the defaults describe a production image signed with key version A.
struct Standard {
    std::optional<std::string> signer = "CN=Image Signing;OU=Builds;O=Maker Inc; Ltd";
    std::string serial = "3A5F";
    std::string ca_name = "Maker Root CA";
    uint8_t digest_algo = 0;
    uint8_t sign_algo = 1;
    uint8_t mod_size = 0;
    uint8_t key_type = 1;
    std::optional<uint8_t> key_version = 'A';

    [[nodiscard]] Bytes build() const {
        std::vector<Bytes> tlvs;
        if (signer) tlvs.push_back(signer_identity(*signer, text(serial), text(ca_name)));
        tlvs.push_back(tlv(7, {digest_algo}));
        tlvs.push_back(tlv(8, {sign_algo}));
        tlvs.push_back(tlv(9, {mod_size}));
        tlvs.push_back(tlv(10, {key_type}));
        Bytes signature(256);
        for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(i * 13 + 5);
        tlvs.push_back(tlv(11, signature));
        if (key_version) tlvs.push_back(tlv(12, {*key_version}));
        return envelope(1, tlvs);
    }
};

// An LDWM envelope (version 129.1); tags listed in `omit` are left out.
struct Ldwm {
    std::string signer = "Pelaro_LDWM_ROMMON";
    Bytes serial = {0x31, 0x32, 0x33};
    Bytes ca_name = {0xCA, 0x01, 0x7F};
    uint8_t key_type = 1;
    uint8_t algo = 3, sig_type = 2, w_param = 3, mts_param = 2, apath_param = 4;
    std::set<uint8_t> omit;

    [[nodiscard]] Bytes build() const {
        std::vector<Bytes> tlvs;
        const auto add = [&](uint8_t tag, const Bytes &tlv_bytes) {
            if (omit.count(tag) == 0) tlvs.push_back(tlv_bytes);
        };
        add(3, signer_identity(signer, serial, ca_name));
        add(7, tlv(7, {key_type}));
        add(8, tlv(8, {algo}));
        add(9, tlv(9, {sig_type}));
        add(10, tlv(10, {w_param}));
        add(11, tlv(11, {mts_param}));
        add(12, tlv(12, {apath_param}));
        tlvs.push_back(tlv(40, Bytes(64, 0x5A))); // the LDWM signature itself: skipped
        return envelope(0x81, tlvs);
    }
};

// An entity of the local system (module < 0) or of module M/S under the device root.
struct Entity {
    int number;
    Bytes envelope;
    std::optional<int> verifier_entity = 7;
    std::optional<std::string> verifier_version;
    int module = -1;
    int submodule = -1;

    void write(const cstest::DeviceRoot &root) const {
        const std::string folder = (module < 0 ? std::string("platform/entity/")
                                               : "platform/module/" + std::to_string(module) + "-" +
                                                     std::to_string(submodule) + "/entity/") +
                                   std::to_string(number);
        root.write(folder + "/envelope", envelope);
        if (verifier_entity) root.write(folder + "/verifier-entity", std::to_string(*verifier_entity));
        if (verifier_version) root.write(folder + "/verifier-version", *verifier_version + "\n");
    }
};

using cstest::DebugClasses;

inline std::string run_report(int module = -1, int submodule = -1) {
    cstest::StdoutCapture capture;
    code_sign_show_software_authenticity_command(module, submodule);
    return capture.take();
}

} // namespace rpt
