// SPDX-License-Identifier: Apache-2.0
// Signing as a stream: objects larger than the 1 MiB read pieces, in place or to a new file,
// the signer name a key gives, the progress bar, and one clear line for every file that cannot
// be read or written.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

namespace cstest {
namespace {

// Offsets on both sides of the 1 MiB pieces; the dual case with a 512-byte tag 11 hashes the
// part after the envelope twice.
TEST(SignStream, InPlaceAndNewFileGiveTheSameSignedObject) {
    constexpr size_t kSize = 3u << 20;
    struct Case {
        const char *name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"appended", {"--key", dev_key("dev-production-1")}},
        {"over bytes across a piece boundary", {"--key", dev_key("dev-production-1"), "--offset", "1048000"}},
        {"inserted", {"--key", dev_key("dev-production-1"), "--offset", "2097159", "--insert"}},
        {"dual, tag 11 signed first",
         {"--key", generated_key(4096), "--second-key", dev_key("dev-special"), "--offset", "1572864"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes original = random_bytes(kSize);
        write_file(dir.file("in"), original);
        write_file(dir.file("same"), original);
        ASSERT_EQ(link(dir.file("same").c_str(), dir.file("link").c_str()), 0);
        ASSERT_EQ(chmod(dir.file("same").c_str(), 0751), 0);

        std::vector<std::string> to_new{"sign-file", "--in", dir.file("in"), "--out", dir.file("out"), "--json"};
        std::vector<std::string> in_place{"sign-file", "--in", dir.file("same"), "--json"};
        to_new.insert(to_new.end(), c.options.begin(), c.options.end());
        in_place.insert(in_place.end(), c.options.begin(), c.options.end());
        const std::string json = cs_sign_ok(to_new);
        EXPECT_EQ(cs_sign_ok(in_place), json);

        const Bytes signed_file = read_file(dir.file("out"));
        EXPECT_EQ(read_file(dir.file("in")), original) << "signing to --out leaves the input alone";
        EXPECT_EQ(read_file(dir.file("same")), signed_file);
        EXPECT_EQ(json_text(json, "digest"), hex(verifier_digest(signed_file, *json_number(json, "envelope_offset"))));
        // In place the file itself is written (its other name sees it) unless the envelope is
        // inserted, which makes a new file under the same name; either way it keeps its mode.
        const bool inserted = std::string(c.name) == "inserted";
        EXPECT_EQ(read_file(dir.file("link")) == signed_file, !inserted);
        struct stat st{};
        ASSERT_EQ(stat(dir.file("same").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
    }
}

// An ELF program signed in place gets a new header and its note appended, as it would in a new
// file, and still runs.
TEST(SignStream, ElfProgramInPlaceAndToANewFile) {
    TempDir dir;
    const Bytes program = read_file("/bin/true");
    write_file(dir.file("prog"), program);
    ASSERT_EQ(chmod(dir.file("prog").c_str(), 0755), 0);
    const std::string key = dev_key("dev-production-1");
    const std::string json =
        cs_sign_ok({"sign-elf", "--in", dir.file("prog"), "--out", dir.file("new"), "--key", key, "--json"});
    EXPECT_EQ(read_file(dir.file("prog")), program);
    EXPECT_EQ(cs_sign_ok({"sign-elf", "--in", dir.file("prog"), "--key", key, "--json"}), json);
    const Bytes signed_program = read_file(dir.file("prog"));
    EXPECT_EQ(signed_program, read_file(dir.file("new")));
    EXPECT_EQ(slice(signed_program, 64, program.size() - 64), slice(program, 64, program.size() - 64));
    EXPECT_EQ(json_text(json, "digest"), hex(verifier_digest(signed_program, *json_number(json, "envelope_offset"))));
    EXPECT_EQ(run_program(dir.file("prog"), {}).status, 0);
    EXPECT_EQ(run_program(dir.file("new"), {}).status, 0);
}

// The signer name written without --signer: the development one for the committed development
// keys, else one made from the key file's name and the key's SHA-256 fingerprint, announced on
// standard error.
TEST(SignStream, SignerNameComesFromTheKey) {
    TempDir dir;
    const std::string own = dir.file("acme-release.pem");
    ASSERT_EQ(run_cs_sign({"keygen", "--out", own}).status, 0);
    Pkey key = load_key(own);
    unsigned char *der = nullptr;
    const int der_len = i2d_PUBKEY(key.get(), &der);
    ASSERT_GT(der_len, 0);
    const std::string fingerprint = hex(sha256_of(std::span<const uint8_t>(der, static_cast<size_t>(der_len))));
    OPENSSL_free(der);

    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string signer;
        bool announced;
    };
    const Case cases[] = {
        {"development key", {"--key", dev_key("dev-production-2")},
         "CN=CodeSign Development Signing;OU=Development;O=Talvo Systems", false},
        {"own key", {"--key", own}, "CN=acme-release;OU=Key " + fingerprint.substr(0, 16) + ";O=Unknown", true},
        {"given name", {"--key", own, "--signer", "CN=Acme;OU=Release;O=Acme"}, "CN=Acme;OU=Release;O=Acme", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("f"), random_bytes(100));
        std::vector<std::string> args{"sign-file", "--in", dir.file("f"), "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_cs_sign(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_text(r.out, "signer"), c.signer);
        const Bytes signed_file = read_file(dir.file("f"));
        std::string name;
        for (const auto &t : envelope_tlvs(slice(signed_file, 100, signed_file.size() - 100)))
            if (t.tag == 3) name.assign(t.value.begin() + 3, t.value.begin() + 3 + be16(t.value, 1));
        EXPECT_EQ(name, c.signer);
        EXPECT_EQ(r.err, c.announced ? "cs-sign: no --signer given: the envelope names the signer \"" + c.signer +
                                           "\" (from " + own + ")\n"
                                     : "");
    }
}

TEST(SignStream, ProgressBarOnRequestOrOnATerminalOnly) {
    TempDir dir;
    write_file(dir.file("f"), random_bytes(3u << 20));
    const RunResult drawn =
        run_cs_sign({"sign-file", "--in", dir.file("f"), "--key", dev_key("dev-production-1"), "--progress", "always"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(drawn.err.starts_with("\rsigning " + dir.file("f") + " [")) << drawn.err;
    EXPECT_TRUE(drawn.err.ends_with("[##############################] 100% 3.0 MiB of 3.0 MiB\n")) << drawn.err;
    // Not a terminal (the test collects standard error in a file): no bar.
    for (const char *mode : {"auto", "never"}) {
        const RunResult quiet =
            run_cs_sign({"sign-file", "--in", dir.file("f"), "--key", dev_key("dev-production-1"), "--progress", mode,
                         "--allow-signed"}); // signed above
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "") << mode;
    }
}

// Every file that cannot be used gives one line naming it and the reason, at once (a named pipe
// is not waited on), and leaves nothing behind.
TEST(SignStream, UnusableFilesAreNamedWithTheirCause) {
    TempDir dir;
    const Bytes content = random_bytes(100);
    write_file(dir.file("f"), content);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    const std::string key = dev_key("dev-production-1");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"sign-file", "--in", dir.file("sub"), "--key", key}, "cannot read '" + dir.file("sub") + "': it is a directory"},
        {{"sign-file", "--in", dir.file("pipe"), "--key", key},
         "cannot read '" + dir.file("pipe") + "': it is a named pipe"},
        {{"sign-file", "--in", dir.file("none"), "--key", key},
         "cannot open '" + dir.file("none") + "': No such file or directory"},
        {{"sign-file", "--in", dir.file("f"), "--out", dir.path() + "/none/out", "--key", key},
         "cannot create '" + dir.path() + "/none/out" + "': No such file or directory"},
        {{"sign-file", "--in", dir.file("f"), "--out", dir.file("sub"), "--key", key},
         "cannot write '" + dir.file("sub") + "': it is a directory"},
        {{"sign-package", "--out", dir.file("p"), "--payload", dir.file("sub"), "--key", key},
         "cannot read '" + dir.file("sub") + "': it is a directory"},
        {{"sign-elf", "--in", dir.file("pipe"), "--key", key}, "cannot read '" + dir.file("pipe") + "': it is a named pipe"},
        {{"sign-hash", "--data", dir.file("sub"), "--key", key}, "cannot read '" + dir.file("sub") + "': it is a directory"},
        {{"sign-file", "--in", dir.file("f"), "--key", dir.file("sub")},
         "cannot read '" + dir.file("sub") + "': it is a directory"},
        {{"key-record", "--key", key, "--type", "production", "--product", "P", "--sign-with",
          dev_key("dev-rollover"), "--append", "--out", dir.file("pipe")},
         "cannot append to '" + dir.file("pipe") + "': it is a named pipe"},
    };
    for (const auto &c : cases) {
        const RunResult r = run_cs_sign(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "cs-sign " + c.args[0] + ": error: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(dir.file("f")), content);
    const RunResult listing = run_program("/bin/ls", {"-A", dir.path()});
    EXPECT_EQ(listing.out, "f\npipe\nsub\n") << "no file is left half written";
}

} // namespace
} // namespace cstest
