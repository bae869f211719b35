// SPDX-License-Identifier: Apache-2.0
// Allocation failure sweep: each operation runs once normally, then again with its 1st, 2nd,
// 3rd ... allocation failing, until a run no longer reaches the failing allocation (and must
// then give the normal result). Every run with a failed allocation must end in one of the
// operation's documented outcomes; no run may leave a descriptor, a key storage handle or a big
// number behind, and under the asan preset LeakSanitizer checks that no run leaks.
#include <codesign/codesign.h>
#include <codesign/host.h>

#include "common/alloc.hpp"
#include "hardening/fixtures.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using hard::Bytes;
using hard::Device;

// One run of an operation. Its outcome is the operation's status or, for an operation that has
// none, a classification of what it produced.
using Step = std::function<long()>;

struct Operation {
    std::string name;
    std::function<Step(Device &)> setup; // runs unarmed; prepares what the runs share
    long normal;                        // the outcome when nothing fails
    std::set<long> on_failure;          // the outcomes allowed when an allocation fails
    bool allocates = true;              // false: documented to allocate nothing
};

// Outcomes of operations without a status.
constexpr long kComplete = 0;
constexpr long kDegraded = 1;     // the documented reduced result, named by the operation
constexpr long kUnknownPkg = 2;   // the boot-up record's verifier lines say "Unknown"
constexpr long kWrong = -1;       // anything else

constexpr int kAllDebug = 0x3F;
// The classes a report shows its failures on (the envelope class prints addresses).
constexpr int kReportDebug = CS_DEBUG_ERRORS | CS_DEBUG_SHOW_CMD;

// A parsed envelope shared by the runs, released with the operation.
std::shared_ptr<code_sign_envelope_> parsed(const Bytes &envelope) {
    auto env = std::shared_ptr<code_sign_envelope_>(new code_sign_envelope_{}, [](code_sign_envelope_ *e) {
        cs_cleanup_signature_envelope(e);
        delete e;
    });
    EXPECT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(envelope.data(), static_cast<int32_t>(envelope.size()),
                                                          env.get()));
    return env;
}

// Runs f with standard output captured and returns what it printed.
template <typename F> std::string printed(F &&f) {
    cstest::StdoutCapture capture;
    f();
    return capture.take();
}

// A report under allocation failure: the normal text, or a text that says memory ran out
// ("Unable to allocate memory", "Failed to allocate memory").
long classify_report(const std::string &text, const std::string &normal) {
    if (text == normal) return kComplete;
    return text.find("to allocate memory") != std::string::npos ? kDegraded : kWrong;
}

// Parses an envelope into a fresh record and releases it: the outcome is the parser's status.
template <typename Envelope, typename Parse, typename Cleanup>
long parse_envelope(const Bytes &envelope, Parse parse, Cleanup cleanup) {
    Envelope env{};
    const cs_status s = parse(envelope.data(), static_cast<int32_t>(envelope.size()), &env);
    cleanup(&env);
    return static_cast<long>(s);
}

// Walks a whole key storage with a record parser: 0 when every record parsed, the parser's
// status when exactly one record failed and the walk still reached the end, else kWrong.
template <typename Record, typename Parse, typename Cleanup>
long walk(const Bytes &storage, unsigned records, Parse parse, Cleanup cleanup) {
    Bytes copy = storage;
    uint8_t *cursor = copy.data();
    uint32_t offset = 0;
    unsigned seen = 0;
    long failure = 0;
    for (;;) {
        Record rec{};
        const cs_status s = parse(&cursor, &rec, &offset, static_cast<uint32_t>(copy.size()));
        cleanup(&rec);
        if (s == cs::status::kKeyRecordNotFound) break;
        ++seen;
        if (s != cs::status::kOk) {
            if (failure != 0) return kWrong;
            failure = s;
        }
        if (offset >= copy.size()) break;
    }
    return seen == records ? failure : kWrong;
}

// The boot-up record appended by one run, classified against the complete one.
long classify_bootup_record(const std::string &appended, const std::string &complete) {
    if (appended == complete) return kComplete;
    // The signer name could not be copied: the lines after "Signer Information" up to the
    // verifier lines are missing.
    const std::string signer = "\n    Signer Information";
    const std::string verifier = "\n    Verifier Information";
    const std::size_t s = complete.find(signer), v = complete.find(verifier);
    if (s != std::string::npos && v != std::string::npos &&
        appended == complete.substr(0, s + signer.size()) + complete.substr(v)) {
        return kDegraded;
    }
    // A package information text could not be copied: both verifier lines say "Unknown".
    const std::string unknown = "\n        Verifier Name         : Unknown\n        Verifier Version      : Unknown\n\n";
    if (v != std::string::npos && appended == complete.substr(0, v) + verifier + unknown) return kUnknownPkg;
    return kWrong;
}

// Appends one record per run; the record a normal run appends is taken first, unarmed.
Step bootup_writer(Device &device, const char *path, std::shared_ptr<code_sign_envelope_> env) {
    const auto append = [&device, path, env] {
        device.reset_bootup_record();
        const std::string before = device.bootup_record();
        printed([&] { cs_save_bootup_verification_info(path, env.get()); });
        return device.bootup_record().substr(before.size());
    };
    const std::string complete = append();
    return [append, complete] { return classify_bootup_record(append(), complete); };
}

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    // One entry per operation under test: the entries are data and alike by design.
    ops.push_back({"EnvelopeParse", [](Device &) -> Step {
                       return [] {
                           return parse_envelope<code_sign_envelope_>(hard::signed_image().envelope(),
                                                                      cs_parse_signature_envelope,
                                                                      cs_cleanup_signature_envelope);
                       };
                   },
                   0, {2}});
    ops.push_back({"EnvelopeValidate", [](Device &) -> Step {
                       return [] {
                           return parse_envelope<code_sign_envelope_>(hard::signed_image().envelope(),
                                                                      cs_parse_and_verify_signature_envelope,
                                                                      cs_cleanup_signature_envelope);
                       };
                   },
                   0, {2}});
    ops.push_back({"LdwmParse", [](Device &) -> Step {
                       return [] {
                           return parse_envelope<code_sign_ldwm_envelope>(
                               hard::ldwm_envelope(), cs_parse_signature_ldwm_envelope, cs_cleanup_ldwm_signature_envelope);
                       };
                   },
                   0, {2}});
    ops.push_back({"KeyRecordWalkV1", [](Device &) -> Step {
                       return [] {
                           return walk<code_sign_key_record>(hard::primary_storage(), 2, code_sign_parse_key_record,
                                                             code_sign_cleanup_key_record);
                       };
                   },
                   0, {17}});
    ops.push_back({"KeyRecordWalkV2", [](Device &) -> Step {
                       return [] {
                           return walk<code_sign_key_record_v2>(hard::v2_storage(), 2, code_sign_parse_key_record_v2,
                                                                code_sign_cleanup_key_record_v2);
                       };
                   },
                   0, {}, false});
    // The checked walk also fetches the rollover key for each record's own signature.
    ops.push_back({"CheckedKeyRecordWalk", [](Device &) -> Step {
                       return [] {
                           return walk<code_sign_key_record>(
                               hard::primary_storage(), 2,
                               [](uint8_t **c, code_sign_key_record *r, uint32_t *o, uint32_t size) {
                                   // The special key is the second record: expect its type there.
                                   return code_sign_parse_and_verify_key_record(c, r, *o == 0 ? 1 : 2, o, size);
                               },
                               code_sign_cleanup_key_record);
                       };
                   },
                   0, {17, 37}});
    // The hashing drivers over the signed image; a result is only right with the signed digest.
    const auto digest_outcome = [](cs_status s, const uint8_t *digest) {
        const Bytes &expected = hard::signed_image().digest;
        if (s == cs::status::kOk && !std::equal(expected.begin(), expected.end(), digest)) return kWrong;
        return static_cast<long>(s);
    };
    ops.push_back({"HashFile", [digest_outcome](Device &device) -> Step {
                       return [&device, digest_outcome] {
                           const hard::Signed &image = hard::signed_image();
                           const int fd = ::open(device.image_path().c_str(), O_RDONLY);
                           uint8_t digest[64], md5[16];
                           const cs_status s = code_sign_compute_sha512(fd, image.signature_offset, 0,
                                                                        image.skip_length, digest, md5, 0, 1);
                           ::close(fd);
                           return digest_outcome(s, digest);
                       };
                   },
                   0, {17}});
    ops.push_back({"HashBuffer", [digest_outcome](Device &) -> Step {
                       return [digest_outcome] {
                           const hard::Signed &image = hard::signed_image();
                           uint8_t digest[64];
                           const cs_status s = code_sign_compute_sha512_buffer(
                               image.bytes.data(), static_cast<int32_t>(image.bytes.size()), image.signature_offset, 0,
                               image.skip_length, digest, 0, 0);
                           return digest_outcome(s, digest);
                       };
                   },
                   0, {}, false});
    ops.push_back({"HashBufferList", [digest_outcome](Device &) -> Step {
                       return [digest_outcome] {
                           const hard::Signed &image = hard::signed_image();
                           const auto size = static_cast<int32_t>(image.bytes.size());
                           const code_sign_buflist list[] = {
                               {image.bytes.data(), 1}, {image.bytes.data() + 1, 0}, {image.bytes.data() + 1, size - 1}};
                           uint8_t digest[64];
                           const cs_status s = code_sign_compute_sha512_buflist(list, size, image.signature_offset, 0,
                                                                                image.skip_length, digest, 0, 0);
                           return digest_outcome(s, digest);
                       };
                   },
                   0, {17}});
    // Verification against key storage and the entry points. The backup storage holds another
    // production key, so that no failure on the way through the primary storage can end in a
    // success: a failed allocation there ends in the backup pass's mismatch (19) or in a status
    // of its own.
    const std::set<long> verification_failures = {2, 17, 19, 37};
    ops.push_back({"VerifySignature", [](Device &) -> Step {
                       auto env = parsed(hard::signed_image().envelope());
                       return [env] {
                           return static_cast<long>(
                               code_sign_verify_signature(env.get(), hard::signed_image().digest.data(), 0, 0));
                       };
                   },
                   0, verification_failures});
    ops.push_back({"VerifyFile", [](Device &device) -> Step {
                       return [&device] {
                           const hard::Signed &image = hard::signed_image();
                           return static_cast<long>(cs_verify_digital_signature_file(
                               device.image_path().c_str(), image.env_offset, image.env_size, 0, 1, 0));
                       };
                   },
                   0, verification_failures});
    // With findings: the status, or kWrong when they do not match it (a success with no
    // envelope or digest, an envelope without its signer). Their buffers are released after
    // each run, so the sanitizer builds see any that a failed allocation leaves behind.
    ops.push_back({"VerifyFileFindings", [](Device &device) -> Step {
                       return [&device] {
                           const hard::Signed &image = hard::signed_image();
                           cs_package_findings findings{};
                           const cs_status s = cs_verify_digital_signature_file_with_findings(
                               device.image_path().c_str(), image.env_offset, image.env_size, 0, 1, 0, &findings);
                           const bool parsed = findings.envelope_parsed != 0;
                           const bool consistent = (s != cs::status::kOk || (parsed && findings.digest_computed != 0)) &&
                                                   parsed == (findings.envelope.signer_name != nullptr);
                           cs_cleanup_package_findings(&findings);
                           return consistent ? static_cast<long>(s) : kWrong;
                       };
                   },
                   0, verification_failures});
    // With the boot-up record: outcome 10 x status + what was appended (0 complete, 1 the signer
    // lines missing, 2 the verifier unknown, 3 nothing). A record is written after success only,
    // and its own allocation failures leave the status alone.
    ops.push_back({"VerifyFileBootRecord", [](Device &device) -> Step {
                       const auto run = [&device] {
                           device.reset_bootup_record();
                           const std::string before = device.bootup_record();
                           const hard::Signed &image = hard::signed_image();
                           const cs_status s = cs_verify_digital_signature_file(
                               device.image_path().c_str(), image.env_offset, image.env_size, 0, 0, CS_OP_BOOT_RECORD);
                           return std::make_pair(s, device.bootup_record().substr(before.size()));
                       };
                       const std::string complete = run().second;
                       return [run, complete] {
                           const auto [s, appended] = run();
                           const long record = appended.empty() ? 3 : classify_bootup_record(appended, complete);
                           return record == kWrong ? kWrong : 10 * static_cast<long>(s) + record;
                       };
                   },
                   0, {kDegraded, kUnknownPkg, 23, 173, 193, 373}});
    ops.push_back({"VerifyBuffer", [](Device &) -> Step {
                       return [] {
                           const hard::Signed &image = hard::signed_image();
                           return static_cast<long>(cs_verify_digital_signature_buffer(
                               image.bytes.data(), static_cast<int32_t>(image.bytes.size()), image.env_offset,
                               image.env_size, 0, 0));
                       };
                   },
                   0, verification_failures});
    ops.push_back({"VerifyBufferReturningHash", [digest_outcome](Device &) -> Step {
                       return [digest_outcome] {
                           const hard::Signed &image = hard::signed_image();
                           uint8_t hash[64] = {};
                           const cs_status s = cs_verify_digital_signature_buffer_returning_hash(
                               image.bytes.data(), static_cast<int32_t>(image.bytes.size()), image.env_offset,
                               image.env_size, 0, 0, hash, sizeof hash);
                           return digest_outcome(s, hash);
                       };
                   },
                   0, verification_failures});
    ops.push_back({"VerifyBufferList", [](Device &) -> Step {
                       return [] {
                           // The envelope spans the last two entries.
                           const hard::Signed &image = hard::signed_image();
                           const auto size = static_cast<int32_t>(image.bytes.size());
                           const int32_t cut = image.env_offset + 100;
                           const code_sign_buflist list[] = {{image.bytes.data(), cut},
                                                             {image.bytes.data() + cut, size - cut}};
                           return static_cast<long>(cs_verify_digital_signature_buflist(list, size, image.env_offset,
                                                                                        image.env_size, 0, 0));
                       };
                   },
                   0, verification_failures});
    // Signed-hash verification. The backup pass finds only a key of another product: 29.
    ops.push_back({"VerifyHashSignature", [](Device &) -> Step {
                       return [] {
                           return static_cast<long>(code_sign_verify_hash_signature(
                               hard::hash_signature().c_str(), hard::signed_hash().data(), 0, hard::kPrimaryProduct, 0));
                       };
                   },
                   0, {2, 17, 29, 37}});
    const auto storage_getter = [](auto get) {
        return [get](Device &) -> Step {
            return [get] {
                uint8_t *buffer = nullptr;
                uint32_t size = 0;
                const cs_status s = get(&buffer, &size);
                const bool handed_out = buffer != nullptr;
                std::free(buffer);
                // A failed fetch hands out nothing.
                if (s != cs::status::kOk && handed_out) return kWrong;
                return static_cast<long>(s);
            };
        };
    };
    ops.push_back({"PlatformKeyStorage", storage_getter([](uint8_t **b, uint32_t *n) {
                       return code_sign_get_platform_key_record_buffer(b, n, 0);
                   }),
                   0, {2}});
    ops.push_back({"SoftKeyStorage", storage_getter([](uint8_t **b, uint32_t *n) {
                       return code_sign_get_soft_key_record_buffer(b, n, 0);
                   }),
                   0, {2}});
    ops.push_back({"RolloverKeyStorage", storage_getter(code_sign_get_rollover_key_record_buffer), 0, {2}});
    ops.push_back({"RolloverKeyFetch", [](Device &) -> Step {
                       return [] {
                           rsa_public_key *key = nullptr;
                           const cs_status s = cs_get_rollover_public_key(&key, 1);
                           const bool handed_out = key != nullptr;
                           std::free(key);
                           if (s != cs::status::kOk && handed_out) return kWrong;
                           return static_cast<long>(s);
                       };
                   },
                   0, {2, 17}});
    ops.push_back({"KeySignature", [](Device &) -> Step {
                       // The record is parsed once; the runs check its signature.
                       auto storage = std::make_shared<Bytes>(hard::primary_storage());
                       auto rec = std::shared_ptr<code_sign_key_record>(new code_sign_key_record{},
                                                                        [](code_sign_key_record *r) {
                                                                            code_sign_cleanup_key_record(r);
                                                                            delete r;
                                                                        });
                       uint8_t *cursor = storage->data();
                       uint32_t offset = 0;
                       EXPECT_EQ(cs::status::kOk, code_sign_parse_key_record(&cursor, rec.get(), &offset,
                                                                static_cast<uint32_t>(storage->size())));
                       return [storage, rec] { return static_cast<long>(cs_verify_key_signature(rec.get())); };
                   },
                   0, {37}});
    ops.push_back({"ElfLocator", [](Device &device) -> Step {
                       return [&device] {
                           const int fd = ::open(device.elf_path().c_str(), O_RDONLY);
                           code_sign_envelope_ env{};
                           int32_t offset = 0, length = 0;
                           const cs_status s = code_sign_get_elf_envelope(fd, &env, &offset, &length, 0);
                           cs_cleanup_signature_envelope(&env);
                           ::close(fd);
                           if (s == cs::status::kOk && (offset != hard::signed_elf().env_offset ||
                                          length != hard::signed_elf().env_size)) {
                               return kWrong;
                           }
                           return static_cast<long>(s);
                       };
                   },
                   0, {2, 17}});
    ops.push_back({"ImageLocator", [](Device &device) -> Step {
                       return [&device] {
                           code_sign_envelope_ env{};
                           int32_t offset = 0, length = 0;
                           const cs_status s =
                               code_sign_get_image_envelope(device.package_path().c_str(), &env, &offset, &length, 0);
                           cs_cleanup_signature_envelope(&env);
                           if (s == cs::status::kOk && (offset != hard::signed_package().env_offset ||
                                          length != hard::signed_package().env_size)) {
                               return kWrong;
                           }
                           return static_cast<long>(s);
                       };
                   },
                   0, {2}});
    ops.push_back({"BootupRecordWriter", [](Device &device) -> Step {
                       return bootup_writer(device, "/flash/images/base.pkg", parsed(hard::signed_image().envelope()));
                   },
                   kComplete, {kDegraded, kUnknownPkg}});
    ops.push_back({"BootupRecordFromEnvelope", [](Device &device) -> Step {
                       return [&device] {
                           device.reset_bootup_record();
                           const std::string before = device.bootup_record();
                           const Bytes e = hard::signed_image().envelope();
                           const cs_status s = cs_save_bootup_verification_from_envptr(
                               "/flash/images/base.pkg", e.data(), static_cast<int32_t>(e.size()));
                           const std::string after = device.bootup_record();
                           // A failed validation writes nothing.
                           if (s != cs::status::kOk) return after == before ? static_cast<long>(s) : kWrong;
                           const bool whole = after.find("Key Version               : A\n") != std::string::npos &&
                                              after.ends_with("Verifier Version      : 17.3.1\n\n");
                           return 100 + (whole ? kComplete : kDegraded);
                       };
                   },
                   100 + kComplete, {2, 100 + kDegraded}});
    const auto package_text = [](char *(*read)(), const char *expected) {
        return [read, expected](Device &) -> Step {
            return [read, expected] {
                char *text = read();
                const long outcome = text == nullptr ? kDegraded : std::strcmp(text, expected) == 0 ? kComplete : kWrong;
                std::free(text);
                return outcome;
            };
        };
    };
    ops.push_back({"PackageName", package_text(cs_get_base_pkg_name, hard::kPackageName), kComplete, {kDegraded}});
    ops.push_back(
        {"PackageVersion", package_text(cs_get_base_pkg_version, hard::kPackageVersion), kComplete, {kDegraded}});
    ops.push_back({"ImageVersion", [](Device &) -> Step {
                       return [] {
                           char boot[CS_IMAGE_VERSION_BUFFER_SIZE] = "x", system[CS_IMAGE_VERSION_BUFFER_SIZE] = "x",
                                base[CS_IMAGE_VERSION_BUFFER_SIZE] = "untouched";
                           code_sign_get_image_version(boot, system, base);
                           if (std::strcmp(boot, "Boot Loader 17.3.1") != 0 || std::strcmp(system, "17.3.1") != 0) {
                               return kWrong;
                           }
                           // Without the package version text the buffer is left as it was.
                           if (std::strcmp(base, "untouched") == 0) return kDegraded;
                           return std::strcmp(base, hard::kPackageVersion) == 0 ? kComplete : kWrong;
                       };
                   },
                   kComplete, {kDegraded}});
    ops.push_back({"SignerInfo", [](Device &) -> Step {
                       auto env = parsed(hard::signed_image().envelope());
                       return [env] {
                           long s = 0;
                           printed([&] { s = code_sign_show_signer_info(env.get()); });
                           return s;
                       };
                   },
                   0, {2}});
    // Reports run with the error and show-command classes on, so that failures show.
    const auto report = [](std::function<void()> show) {
        return [show](Device &) -> Step {
            const auto text = [show] {
                cs_enable_debug_flag(kReportDebug, 1);
                const std::string out = printed(show);
                cs_enable_debug_flag(kAllDebug, 0);
                return out;
            };
            const std::string normal = text();
            return [text, normal] { return classify_report(text(), normal); };
        };
    };
    ops.push_back(
        {"KeyStorageReport", report(code_sign_show_software_authenticity_keys_command), kComplete, {kDegraded}});
    ops.push_back({"RunningSoftwareReport", report([] { code_sign_show_software_authenticity_command(-1, -1); }),
                   kComplete, {kDegraded}});
    ops.push_back({"UrlReport", report([] { code_sign_show_software_authenticity_url_command(Device::kPackageFile); }),
                   kComplete, {kDegraded}});
    ops.push_back({"ConvertFileName", [](Device &device) -> Step {
                       return [&device] {
                           char *path = convert_filename_from_quor_to_linux(Device::kPackageFile);
                           const long outcome = path == nullptr                        ? kDegraded
                                                : path == device.path() + "/bootflash/images/app.pkg" ? kComplete
                                                                                                        : kWrong;
                           std::free(path);
                           return outcome;
                       };
                   },
                   kComplete, {kDegraded}});
    // Package verification by the command: its status, which the result file must hold too. A
    // name that cannot be converted (no memory for the path) is a file that cannot be opened.
    ops.push_back({"FileVerificationCommand", [](Device &device) -> Step {
                       return [&device] {
                           const cs_status s = cs_show_commands("show 4", Device::kPackageFile, 0);
                           return device.verify_result() == std::to_string(s) ? static_cast<long>(s) : kWrong;
                       };
                   },
                   0, {2, 15, 17, 19, 37}});
    for (const auto &entry : {std::pair{"KeysCommand", "1"}, std::pair{"RunningCommand", "3"},
                              std::pair{"ModuleCommand", "5"}}) {
        const char *command = entry.second;
        ops.push_back({entry.first, report([command] { cs_show_commands(command, "2/0", 0); }), kComplete, {kDegraded}});
    }
    // The package commands: outcome = status, + 1000 when both files were deleted, + 100 when
    // the success report is missing. Both files stay when the envelope file cannot be read or
    // parsed (17, 2); the verify command keeps the parse status whatever the verification gave.
    const auto vman = [](const char *command) {
        return [command](Device &device) -> Step {
            return [&device, command] {
                device.write_vman_files();
                cs_status s = 0;
                const std::string out = printed([&] {
                    s = cs_show_vman_commands(command, "app.pkg", device.vman_package_path().c_str(),
                                              device.vman_envelope_path().c_str(), 0);
                });
                const bool reported = out.find("successfully verified in file app.pkg") != std::string::npos ||
                                      out.find("Signer Information") != std::string::npos;
                return static_cast<long>(s) + (device.vman_files_exist() ? 0 : 1000) + (reported ? 0 : 100);
            };
        };
    };
    ops.push_back({"VmanShowCommand", vman("2"), 1000, {102, 117, 1002}});
    ops.push_back({"VmanVerifyCommand", vman("4"), 1000, {102, 117, 1100}});
    ops.push_back({"VmanVerification", [](Device &device) -> Step {
                       return [&device] {
                           const cs_status s = verify_vman_package_internal(
                               device.vman_package_path().c_str(), device.vman_envelope_path().c_str(), 0, 0);
                           return device.vman_files_exist() ? static_cast<long>(s) : kWrong;
                       };
                   },
                   0, {2, 17, 19, 37}});
    return ops;
}

void PrintTo(const Operation &op, std::ostream *os) { *os << op.name; }

class AllocationSweep : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        cs_host_reset_controls();
        cs::test::fail_allocation(0);
    }
    void TearDown() override {
        cs::test::fail_allocation(0);
        cs_host_reset_controls();
    }
};

TEST_P(AllocationSweep, EveryFailedAllocationEndsInADocumentedOutcome) {
    const Operation &op = GetParam();
    Device device;
    const Step run = op.setup(device);

    const int descriptors = hard::open_descriptors();
    long outcome = 0;
    const auto checked_run = [&](unsigned fail_at) {
        cs::test::fail_allocation(fail_at);
        printed([&] { outcome = run(); });
        const unsigned made = cs::test::allocations();
        cs::test::fail_allocation(0);
        EXPECT_EQ(0, RsaLibCountBigNumInUse);
        EXPECT_EQ(0, cs_host_open_storage_handles());
        EXPECT_EQ(descriptors, hard::open_descriptors());
        return made;
    };

    const unsigned normal_allocations = checked_run(0);
    ASSERT_EQ(op.normal, outcome) << "the operation does not succeed on the fixture";
    if (!op.allocates) {
        EXPECT_EQ(0u, normal_allocations);
        return;
    }
    ASSERT_GT(normal_allocations, 0u);

    constexpr unsigned kLimit = 10000;
    unsigned n = 1;
    for (; n < kLimit; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const unsigned made = checked_run(n);
        if (made < n) {
            EXPECT_EQ(op.normal, outcome) << "a run that never reached the failing allocation";
            break;
        }
        EXPECT_TRUE(op.on_failure.contains(outcome)) << "outcome " << outcome;
    }
    EXPECT_LT(n, kLimit);
    EXPECT_GE(n, normal_allocations + 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationSweep, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation> &info) { return info.param.name; });

} // namespace
