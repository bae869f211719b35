// SPDX-License-Identifier: Apache-2.0
// What cs-sign does not harm: existing keys, key records and key storages (replaced only with
// --force), files that already end in a signature envelope (signed again only when asked), and
// the one JSON object it prints with --json when a command fails.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace cstest {
namespace {

const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};

// Every command that writes a key, a record or a storage leaves an existing file as it was and
// names --force; with --force it replaces it.
TEST(Outputs, ExistingKeysRecordsAndStoragesAreKeptUnlessForced) {
    TempDir dir;
    cs_sign_ok({"key-record", "--key", dev_key("dev-rollover"), "--type", "rollover", "--product", "P", "--out",
                dir.file("rollover.rec")});
    struct Case {
        const char *name;
        std::vector<std::string> args; // writes `existing`, and `fresh` when given
        std::string existing;
        std::string fresh{};
    };
    const Case cases[] = {
        {"keygen", {"keygen", "--bits", "1024", "--out", dir.file("k.pem")}, dir.file("k.pem")},
        {"keygen public", {"keygen", "--bits", "1024", "--out", dir.file("new.pem"), "--public-out", dir.file("k.pub")},
         dir.file("k.pub"), dir.file("new.pem")},
        {"key-record",
         {"key-record", "--key", dev_key("dev-production-1"), "--type", "production", "--product", "P", "--sign-with",
          dev_key("dev-rollover"), "--out", dir.file("p.rec")},
         dir.file("p.rec")},
        {"key-storage", {"key-storage", "--out", dir.file("ks"), dir.file("rollover.rec")}, dir.file("ks")},
        {"key-storage c-array", {"key-storage", "--format", "c-array", "--out", dir.file("ks.inc"), dir.file("rollover.rec")},
         dir.file("ks.inc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.existing, kPrecious);
        const RunResult refused = run_cs_sign(c.args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("'" + c.existing + "' exists; give --force to replace it (nothing was written)"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(read_file(c.existing), kPrecious);
        if (!c.fresh.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.fresh)) << "nothing else is made";
        }
        // A link at the place is not written through or replaced either.
        std::filesystem::remove(c.existing);
        std::filesystem::create_symlink(dir.file("nowhere"), c.existing);
        EXPECT_EQ(run_cs_sign(c.args).status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
        std::filesystem::remove(c.existing);

        write_file(c.existing, kPrecious);
        std::vector<std::string> forced = c.args;
        forced.push_back("--force");
        cs_sign_ok(forced);
        EXPECT_NE(read_file(c.existing), kPrecious);
        std::filesystem::remove(c.existing);
        if (!c.fresh.empty()) std::filesystem::remove(c.fresh);
    }
    // Adding to a storage is what --append is for; replacing it at once is not.
    EXPECT_EQ(run_cs_sign({"key-record", "--key", dev_key("dev-rollover"), "--type", "rollover", "--product", "P",
                           "--out", dir.file("rollover.rec"), "--append", "--force"})
                  .status,
              2);
}

// A file that already ends in an envelope: refused, unless another is asked for or the new one
// is put where the old one starts.
TEST(Outputs, SignFileSaysWhenAFileIsAlreadySigned) {
    TempDir dir;
    const std::string file = dir.file("image.bin");
    write_file(file, random_bytes(5000, 7));
    const std::vector<std::string> sign = {"sign-file", "--in", file, "--key", dev_key("dev-production-1"), "--json"};
    const std::string first = cs_sign_ok(sign);
    const uint64_t at = *json_number(first, "envelope_offset");
    const uint64_t size = *json_number(first, "envelope_size");
    EXPECT_EQ(at, 5000u);
    const Bytes signed_once = read_file(file);

    const RunResult again = run_cs_sign(sign);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already ends in a signature envelope (at offset 5000, " + std::to_string(size) +
                             " bytes); give --allow-signed to add another, or --offset 5000"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(read_file(file), signed_once) << "left as it was";
    EXPECT_EQ(json_text(again.out, "kind"), "signed");
    std::vector<std::string> inserted = sign;
    inserted.insert(inserted.end(), {"--offset", "5000", "--insert"});
    EXPECT_EQ(run_cs_sign(inserted).status, 1) << "an envelope inserted before the old one adds one too";
    std::vector<std::string> elsewhere = sign;
    elsewhere.insert(elsewhere.end(), {"--offset", "100", "--out", dir.file("copy.bin")});
    EXPECT_EQ(run_cs_sign(elsewhere).status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.bin")));

    // Anew in its place: the same size; another: one more envelope at the end.
    std::vector<std::string> in_place = sign;
    in_place.insert(in_place.end(), {"--offset", "5000", "--key-version", "B"});
    cs_sign_ok(in_place);
    EXPECT_EQ(read_file(file).size(), 5000 + size);
    std::vector<std::string> another = sign;
    another.push_back("--allow-signed");
    EXPECT_EQ(*json_number(cs_sign_ok(another), "envelope_offset"), 5000 + size);
    EXPECT_EQ(read_file(file).size(), 5000 + 2 * size);

    // An LDWM envelope at the end counts too; bytes that only look like the start of one do not.
    const std::string ldwm = dir.file("ldwm.env");
    cs_sign_ok({"ldwm-envelope", "--out", ldwm});
    Bytes with_ldwm = random_bytes(3000, 8);
    const Bytes envelope = read_file(ldwm);
    with_ldwm.insert(with_ldwm.end(), envelope.begin(), envelope.end());
    write_file(dir.file("ldwm.bin"), with_ldwm);
    EXPECT_EQ(run_cs_sign({"sign-file", "--in", dir.file("ldwm.bin"), "--key", dev_key("dev-production-1")}).status, 1);
    for (const uint8_t header : {9, 7}) { // 8 bytes follow the prefix
        SCOPED_TRACE("H " + std::to_string(header));
        Bytes near_miss = random_bytes(3000, 9);
        const Bytes prefix = {1, 0, 2, 1, 1, 2, 0, 4, 0, 0, 0, header};
        near_miss.insert(near_miss.end(), prefix.begin(), prefix.end());
        near_miss.insert(near_miss.end(), 8, 0xEB);
        write_file(dir.file("near.bin"), near_miss);
        cs_sign_ok({"sign-file", "--in", dir.file("near.bin"), "--key", dev_key("dev-production-1")});
    }
}

// With --json a failing command prints one JSON object, as codesign does: the command (null
// when there is none), the exit status and the error's kind and message.
TEST(Outputs, JsonFailuresAreOneObject) {
    TempDir dir;
    write_file(dir.file("k.pem"), kPrecious);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string command; // "null" when none
        std::string kind;
        std::string message;
    };
    const Case cases[] = {
        {{"sign-everything", "--json"}, 2, "null", "usage", "unknown command 'sign-everything'"},
        {{"sign-file", "--json"}, 2, "\"sign-file\"", "usage", "missing required option --in"},
        {{"keygen", "--json", "--out", dir.file("x.pem")}, 2, "\"keygen\"", "usage", "unknown option '--json'"},
        {{"keygen", "--out", dir.file("k.pem"), "--bits", "1024", "--json"}, 2, "\"keygen\"", "usage", "--json"},
        {{"sign-file", "--in", "/nonexistent", "--key", dev_key("dev-production-1"), "--json"}, 1, "\"sign-file\"",
         "failure", "/nonexistent"},
        {{"key-storage", "--out", dir.file("k.pem"), "--json"}, 2, "\"key-storage\"", "usage", "--json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = run_cs_sign(c.args);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.out.find("{\"command\": " + c.command + ", \"exit_code\": " + std::to_string(c.status) +
                             ", \"error\": {\"kind\": \"" + c.kind + "\", \"message\": \""),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // Without --json, failures print nothing on standard output.
    EXPECT_EQ(run_cs_sign({"sign-everything"}).out, "");
}

TEST(Outputs, VersionOfTheBuild) {
    const RunResult r = run_cs_sign({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("cs-sign " CODESIGN_PROJECT_VERSION), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_NE(run_cs_sign({"--help"}).out.find("--version"), std::string::npos);
}

} // namespace
} // namespace cstest
