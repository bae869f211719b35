// SPDX-License-Identifier: Apache-2.0
// The standard block of the running-software report and the signer block it shares with the
// file and package reports: who signed an image, with which algorithms and key version.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/status.h>

#include "commands/report_blocks.hpp"
#include "envelope/signer_fields.hpp"
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "envelope/scoped_envelope.hpp"

#include <cstdio>

namespace cs::report {
namespace {

// Prints the signer lines of a parsed envelope, and for the running software also parses that
// envelope first and adds the verifier lines after it. Unlike the LDWM block, a parse error other
// than missing fields is printed in the report itself and stops the block. The signer function
// returns 0 only once all its lines are out; its other results are status codes that callers turn
// into text.
constexpr std::size_t kValueBuffer = 128;
constexpr std::uint16_t kLastEntity = 7;

} // namespace

// Entities up to and including 7 are decoded by name, while 8 and above give "Unknown" without
// reaching the decoder. The LDWM block uses this function too.
const char *verifier_name(std::uint16_t verifier_entity) noexcept {
    return verifier_entity > kLastEntity ? "Unknown" : code_sign_decode_entity_string(verifier_entity);
}

void show_standard_block(const platform_code_sign_info &info) noexcept {
    cs::envelope::ScopedEnvelope scoped;
    code_sign_envelope_ &env = scoped.record;
    const cs_status status = cs_parse_signature_envelope(info.envelope, envelope_length(info), &env);
    // A parse with missing fields (54) still shows what it found.
    if (status != 0 && status != cs::status::kEnvMissingFields) {
        std::printf("%%Error parsing signature envelope information: %s\n", code_sign_decode_error_string(status));
        return;
    }
    if (cs_debug_envelope != 0) {
        cs_dump_envelope_content(&env);
    }
    // On failure some signer lines may already have been printed; the error text follows them and
    // the verifier lines are skipped.
    if (const int result = code_sign_show_signer_info(&env); result != 0) {
        std::printf("%%Error decoding signature envelope information: %s\n",
                    code_sign_decode_error_string(static_cast<cs_status>(result)));
        return;
    }
    std::printf("\n    %s", label(kVerifierInformation));
    std::printf("\n        %s%s", label(kVerifierName), verifier_name(info.verifier_entity));
    std::printf("\n        %s", label(kVerifierVersion));
    // The version pointer may be null, and it must not reach %s in that case.
    if (info.verifier_version != nullptr) {
        std::printf("%s\n", info.verifier_version);
    } else {
        std::printf("Unknown");
    }
}

} // namespace cs::report

extern "C" {

// Reads env only; it stays the caller's.
int code_sign_show_signer_info(const code_sign_envelope_ *env) {
    using namespace cs::report;
    if (env == nullptr) {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Code sign envelope cannot be null", __func__);
        return static_cast<int>(cs::status::kGeneralFailure);
    }
    // One buffer serves all the decoded values, so each has to be printed before the next call
    // overwrites it.
    char value[kValueBuffer];
    cs::key_type_text(*env, value, sizeof value);
    std::printf("%s%s", label(kImageType), value);
    if (env->signer_name == nullptr) {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Signer name cannot be null", __func__);
        return static_cast<int>(cs::status::kGeneralFailure);
    }
    std::printf("\n    %s", label(kSignerInformation));
    {
        // The split gets a writable copy, which keeps the caller's string out of its reach. The
        // parts are printed before the copy is released, in case they point into it.
        cs::HeapPtr<char> name(cs::strdup(env->signer_name));
        if (!name) {
            cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Unable to allocate memory for signer name", __func__);
            return static_cast<int>(cs::status::kNoMemory);
        }
        const cs::SignerNameParts parts = cs::split_signer_name(name.get(), cs::has_tag(*env, CS_ENV_TAG_SIGNER_NAME), __func__);
        std::printf("\n        %s%s", label(kCommonName), parts.common_name);
        std::printf("\n        %s%s", label(kOrganizationUnit), parts.organization_unit);
        std::printf("\n        %s%s", label(kOrganizationName), parts.organization_name);
    }
    // Both conditions are needed: the tag says the field was present, and the null check protects
    // the %s below. If either fails, the line shows not_present.
    const bool serial = cs::has_tag(*env, CS_ENV_TAG_CA_SERIAL) && env->ca_serial_num != nullptr;
    std::printf("\n    %s%s", label(kCertificateSerial), serial ? env->ca_serial_num : not_present);
    cs::hash_algorithm_text(*env, __func__, value, sizeof value);
    std::printf("\n    %s%s", label(kHashAlgorithm), value);
    cs::signature_algorithm_text(*env, __func__, value, sizeof value);
    std::printf("\n    %s%s", label(kSignatureAlgorithm), value);
    cs::key_version_text(env->key_version, value, sizeof value);
    std::printf("\n    %s%s", label(kKeyVersion), value);
    return 0;
}

} // extern "C"
