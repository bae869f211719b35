// SPDX-License-Identifier: Apache-2.0
// Keys that never leave a token (SoftHSM2 through PKCS#11 URIs), keys behind a signing helper,
// and signing in two steps (--prepare, then attach). Each test has its own token folder and
// SOFTHSM2_CONF. A key imported into the token signs exactly as its PEM file does (PKCS #1 v1.5
// is deterministic), so every signing command's output with the URI is compared byte for byte
// with its output with the PEM file; keys made in the token are checked by the library.
#include "cs_sign_harness.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace cstest {
namespace {

namespace fs = std::filesystem;

constexpr const char *kModule = "/usr/lib/softhsm/libsofthsm2.so";
// A PIN that would be found in any output that showed it.
constexpr const char *kPin = "pin-7315-9482";

std::string slurp(const std::string &path) {
    const Bytes b = read_file(path);
    return {b.begin(), b.end()};
}

class Token : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kModule, R_OK) != 0) GTEST_SKIP() << "SoftHSM2 is not installed (" << kModule << ")";
        if (run_cs_sign({"--help"}).status != 0) GTEST_SKIP() << "no cs-sign";
        make_dirs(dir_.file("tokens"));
        std::ofstream(dir_.file("softhsm2.conf"))
            << "directories.tokendir = " << dir_.file("tokens") << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        ::setenv("SOFTHSM2_CONF", dir_.file("softhsm2.conf").c_str(), 1);
        ::setenv("CS_SIGN_PKCS11_PIN", kPin, 1);
        softhsm({"--init-token", "--free", "--label", "release", "--pin", kPin, "--so-pin", "so-pin-1"});
    }

    void softhsm(const std::vector<std::string> &args) {
        RunResult r = run_program("softhsm2-util", args);
        ASSERT_EQ(r.status, 0) << r.err << r.out;
    }
    // Imports a PEM private key (and its public key) as the objects labelled `label`.
    void import(const std::string &pem, const std::string &label, const std::string &id) {
        softhsm({"--import", pem, "--token", "release", "--label", label, "--id", id, "--pin", kPin});
    }
    static std::string uri(const std::string &label, const std::string &attrs = "") {
        return "pkcs11:token=release;object=" + label + attrs + "?module-path=" + kModule;
    }

    // Runs cs-sign, which must fail with exit status 1 and a message holding `message`.
    void expect_failure(const std::vector<std::string> &args, const std::string &message) {
        RunResult r = run_cs_sign(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << "stderr: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.err.find(kPin), std::string::npos);
        EXPECT_EQ(r.out.find(kPin), std::string::npos);
    }

    TempDir dir_;
};

// A signing command, with KEY1, KEY2, ROLLOVER standing for keys and IN, OUT, DIR for paths.
struct CommandCase {
    const char *name;
    friend void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> args;
    std::vector<std::string> outputs; // files (under DIR) compared besides standard output
};

class TokenCommands : public Token, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TokenCommands, SignExactlyAsThePemKey) {
    const auto &c = GetParam();
    import(dev_key("dev-production-1"), "dev-production-1", "01");
    import(dev_key("dev-special"), "dev-special", "02");
    import(dev_key("dev-rollover"), "dev-rollover", "03");
    write_file(dir_.file("in.bin"), random_bytes(300000, 5));
    fs::copy_file("/bin/true", dir_.file("prog"));
    auto run = [&](bool token, const std::string &out_dir) {
        make_dirs(out_dir);
        std::vector<std::string> args;
        for (const auto &a : c.args) {
            if (a == "KEY1") args.push_back(token ? uri("dev-production-1", ";type=private") : dev_key("dev-production-1"));
            else if (a == "KEY2") args.push_back(token ? uri("dev-special") : dev_key("dev-special"));
            else if (a == "ROLLOVER") args.push_back(token ? uri("dev-rollover") : dev_key("dev-rollover"));
            else if (a == "PUB1") args.push_back(token ? uri("dev-production-1", ";type=public") : dev_key("dev-production-1"));
            else if (a.starts_with("DIR/")) args.push_back(out_dir + a.substr(3));
            else if (a == "IN") args.push_back(dir_.file("in.bin"));
            else if (a == "PROG") args.push_back(dir_.file("prog"));
            else args.push_back(a);
        }
        RunResult r = run_cs_sign(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(kPin), std::string::npos);
        EXPECT_EQ(r.err.find(kPin), std::string::npos);
        std::string out = r.out;
        for (size_t at; (at = out.find(out_dir)) != std::string::npos;) out.replace(at, out_dir.size(), "DIR");
        return out;
    };
    const std::string pem_dir = dir_.file("pem"), token_dir = dir_.file("token");
    EXPECT_EQ(run(true, token_dir), run(false, pem_dir));
    for (const auto &o : c.outputs) {
        ASSERT_TRUE(fs::exists(token_dir + "/" + o)) << o;
        EXPECT_EQ(read_file(token_dir + "/" + o), read_file(pem_dir + "/" + o)) << o;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, TokenCommands,
    ::testing::Values(
        CommandCase{"SignFileDigestInfo", {"sign-file", "--in", "IN", "--out", "DIR/out", "--key", "KEY1", "--signer", "S", "--json"}, {"out"}},
        CommandCase{"SignFileBare", {"sign-file", "--in", "IN", "--out", "DIR/out", "--key", "KEY1", "--signer", "S", "--sig-payload", "bare"}, {"out"}},
        CommandCase{"SignFileTwoFields", {"sign-file", "--in", "IN", "--out", "DIR/out", "--key", "KEY1", "--second-key", "KEY2", "--signer", "S", "--json"}, {"out"}},
        CommandCase{"SignPackage", {"sign-package", "--payload", "IN", "--out", "DIR/pkg", "--key", "KEY1", "--signer", "S"}, {"pkg"}},
        CommandCase{"SignElf", {"sign-elf", "--in", "PROG", "--out", "DIR/prog", "--key", "KEY2", "--signer", "S"}, {"prog"}},
        CommandCase{"SignHash", {"sign-hash", "--data", "IN", "--key", "KEY1"}, {}},
        CommandCase{"SignHashBare", {"sign-hash", "--data", "IN", "--key", "KEY1", "--sig-payload", "bare"}, {}},
        CommandCase{"KeyRecord", {"key-record", "--key", "PUB1", "--type", "production", "--product", "P", "--sign-with", "ROLLOVER", "--out", "DIR/rec"}, {"rec"}},
        CommandCase{"Envelope", {"envelope", "--out", "DIR/env", "--digest", std::string(128, 'a'), "--key", "KEY1", "--second-key", "KEY2", "--signer", "S"}, {"env"}},
        CommandCase{"DeviceRoot", {"device-root", "DIR/root", "--rollover", "ROLLOVER", "--production", "PUB1", "--special", "KEY2"},
                    {"root/platform/keystore/0", "root/platform/keystore/1", "root/platform/keystore/2"}}));

// Keys made in the token, a device root from their public keys, images signed through the token
// in both payload forms: the library verifies them, and refuses them against another root.
TEST_F(Token, KeysMadeInTheTokenSignWhatTheLibraryVerifies) {
    for (const char *label : {"rollover", "production-1"}) {
        const std::string pem = cs_sign_ok({"keygen", "--out", uri(label), "--public-out", dir_.file(std::string(label) + ".pem")});
        EXPECT_NE(pem.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
        EXPECT_EQ(pem, slurp(dir_.file(std::string(label) + ".pem")));
    }
    expect_failure({"keygen", "--out", uri("rollover")}, "already holds");
    cs_sign_ok({"device-root", dir_.file("root"), "--rollover", uri("rollover"), "--production",
                uri("production-1", ";type=public")});
    // The production key's record from its public key PEM file is the same.
    cs_sign_ok({"device-root", dir_.file("root2"), "--rollover", uri("rollover"), "--production",
                dir_.file("production-1.pem")});
    for (int s : {0, 1, 2})
        EXPECT_EQ(read_file(dir_.file("root/platform/keystore/" + std::to_string(s))),
                  read_file(dir_.file("root2/platform/keystore/" + std::to_string(s))));
    write_file(dir_.file("image.bin"), random_bytes(200000, 9));
    for (const char *payload : {"digestinfo", "bare"}) {
        const std::string out = dir_.file(std::string("signed-") + payload);
        const std::string json = cs_sign_ok({"sign-file", "--in", dir_.file("image.bin"), "--out", out, "--key",
                                             "pkcs11:token=release;object=production-1", "--pkcs11-module", kModule,
                                             "--sig-payload", payload, "--json"});
        const auto offset = std::to_string(*json_number(json, "envelope_offset"));
        const auto size = std::to_string(*json_number(json, "envelope_size"));
        EXPECT_EQ(run_codesign({"--device", dir_.file("root"), "verify-file", out, "--offset", offset, "--size", size}).status, 0);
        EXPECT_NE(run_codesign({"--device", dir_.file("root"), "verify-file", dir_.file("image.bin"), "--offset", "0", "--size", size}).status, 0);
    }
}

// Each cause of failure, one line naming it, exit status 1, and no output file.
TEST_F(Token, FailuresNameTheirCause) {
    import(dev_key("dev-production-1"), "prod", "01");
    // An EC key alone, and an EC key under the label of an RSA key.
    RunResult ec = run_program("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                           "-out", dir_.file("ec.pem")});
    ASSERT_EQ(ec.status, 0) << ec.err;
    import(dir_.file("ec.pem"), "ec", "10");
    import(dir_.file("ec.pem"), "prod", "11");
    import(generated_key(4096), "big", "12");
    write_file(dir_.file("pin"), Bytes{'0', '0', '0', '0', '\n'});
    write_file(dir_.file("in.bin"), random_bytes(1000, 1));
    struct Case {
        std::string key;
        std::string message;
        const char *pin_env; // CS_SIGN_PKCS11_PIN for the run (nullptr: unset)
    } cases[] = {
        {uri("prod", ";id=%01"), "wrong PIN for token 'release'", "0000"},
        {uri("prod", ";id=%01") + "&pin-source=file:" + dir_.file("pin"), "wrong PIN", kPin},
        {uri("absent"), "no private key object in token 'release' matches", kPin},
        {uri("ec"), "is an EC key in token 'release'", kPin},
        {uri("prod"), "2 private key objects in token 'release' match", kPin},
        {uri("prod", ";type=public"), "2 public key objects in token 'release' match", kPin},
        {uri("prod", ";type=private"), "2 private key objects in token 'release' match", kPin},
        {uri("big"), "4096-bit RSA key", kPin},
        {uri("prod", ";id=%01;type=public"), "holds no private key", kPin},
        {"pkcs11:token=release;object=prod?module-path=/nonexistent/module.so", "cannot load the PKCS#11 module '/nonexistent/module.so'", kPin},
        {"pkcs11:token=release;object=prod?module-path=" + dir_.file("pin"), "it is not a PKCS#11 module", kPin},
        {"pkcs11:token=elsewhere;object=prod?module-path=" + std::string(kModule), "no PKCS#11 token matches", kPin},
        {"pkcs11:token=release;object=prod?module-name=no-such-module", "no PKCS#11 module named 'no-such-module'", kPin},
        {"pkcs11:token=release;object=prod;id=%01?module-path=" + std::string(kModule) + "&pin-source=" + dir_.file("nopin"), "cannot", kPin},
        {"pkcs11:token=release;object=%zz", "not a PKCS#11 URI", kPin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        if (c.pin_env) ::setenv("CS_SIGN_PKCS11_PIN", c.pin_env, 1);
        expect_failure({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("out.bin"), "--key", c.key}, c.message);
        EXPECT_FALSE(fs::exists(dir_.file("out.bin")));
    }
    ::setenv("CS_SIGN_PKCS11_PIN", kPin, 1);
    // The right PIN through each source signs.
    write_file(dir_.file("pin"), Bytes(kPin, kPin + std::strlen(kPin)));
    // The last two through the modules configured for the system (SoftHSM2's, on Debian).
    for (const auto &key : {uri("prod", ";id=%01"), uri("prod", ";id=%01") + "&pin-source=file:" + dir_.file("pin"),
                            uri("prod", ";id=%01") + "&pin-value=" + std::string(kPin),
                            std::string("pkcs11:token=release;object=prod;id=%01?module-name=softhsm2"),
                            std::string("pkcs11:token=release;object=prod;id=%01")}) {
        SCOPED_TRACE(key);
        ::setenv("CS_SIGN_PKCS11_PIN", key.find("pin-") == std::string::npos ? kPin : "0000", 1);
        RunResult r = run_cs_sign({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("ok.bin"), "--key", key, "--signer", "S", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(kPin), std::string::npos);
        EXPECT_EQ(r.err.find(kPin), std::string::npos);
        EXPECT_EQ(r.err.find("shows in the process list") != std::string::npos, key.find("pin-value") != std::string::npos);
    }
    // No PIN anywhere, and no terminal to ask on.
    ::unsetenv("CS_SIGN_PKCS11_PIN");
    RunResult r = run_program("setsid", {"-w", cs_sign_path(), "sign-file", "--in", dir_.file("in.bin"), "--out",
                                         dir_.file("out.bin"), "--key", uri("prod", ";id=%01")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no terminal to ask on"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.file("out.bin")));
    // A second token of the same label: the URI no longer names one.
    ::setenv("CS_SIGN_PKCS11_PIN", kPin, 1);
    softhsm({"--init-token", "--free", "--label", "release", "--pin", kPin, "--so-pin", "so-pin-1"});
    expect_failure({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("out.bin"), "--key", uri("prod", ";id=%01")},
                   "2 PKCS#11 tokens match");
    EXPECT_FALSE(fs::exists(dir_.file("out.bin")));
}

// With no PIN given, cs-sign asks on the terminal (here a pseudo-terminal of script(1)), with
// echo off: the PIN typed is not shown.
TEST_F(Token, AsksForThePinOnTheTerminalWithEchoOff) {
    if (run_program("script", {"--version"}).status != 0) GTEST_SKIP() << "no script(1)";
    import(dev_key("dev-production-1"), "prod", "01");
    ::unsetenv("CS_SIGN_PKCS11_PIN");
    const std::string command = shell_quote(cs_sign_path()) + " sign-hash --hash " + std::string(128, 'b') +
                                " --key " + shell_quote(uri("prod"));
    for (const std::string &pin : {std::string(kPin), std::string("wrong-pin")}) {
        SCOPED_TRACE(pin);
        // Typed once the prompt is up: what is typed before is echoed by the terminal itself.
        RunResult r = run_shell("(sleep 1; printf '%s\\n' " + shell_quote(pin) + ") | script -qec " +
                                shell_quote(command) + " /dev/null");
        EXPECT_NE(r.out.find("PIN for token 'release': "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(pin), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("wrong PIN") == std::string::npos, pin == kPin) << r.out;
    }
}

// The private key is in no file under the test's folders (the token's store included, which
// SoftHSM2 keeps encrypted), after keys were imported, made, used and prepared for.
TEST_F(Token, NoFileHoldsThePrivateKey) {
    import(dev_key("dev-production-1"), "prod", "01");
    cs_sign_ok({"keygen", "--out", uri("made")});
    write_file(dir_.file("in.bin"), random_bytes(5000, 2));
    cs_sign_ok({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("a.bin"), "--key", uri("prod"), "--signer", "S"});
    cs_sign_ok({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("b.bin"), "--key", uri("made"), "--prepare", dir_.file("b.tbs")});
    cs_sign_ok({"device-root", dir_.file("root"), "--rollover", uri("made"), "--production", uri("prod")});
    // The secret parts of the imported key, as big-endian bytes.
    Pkey key = load_key(dev_key("dev-production-1"));
    std::vector<Bytes> secrets;
    for (const char *name : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2}) {
        BIGNUM *bn = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &bn), 1);
        Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, b.data());
        BN_free(bn);
        secrets.push_back(Bytes(b.begin(), b.begin() + 32));
    }
    const std::string marker = "PRIVATE KEY";
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const Bytes content = read_file(entry.path().string());
        for (const auto &s : secrets)
            EXPECT_EQ(std::search(content.begin(), content.end(), s.begin(), s.end()), content.end()) << entry.path();
        EXPECT_EQ(std::search(content.begin(), content.end(), marker.begin(), marker.end()), content.end()) << entry.path();
        EXPECT_EQ(std::search(content.begin(), content.end(), kPin, kPin + std::strlen(kPin)), content.end()) << entry.path();
    }
    EXPECT_GT(files, 5u);
}

// A signing helper: one that signs with OpenSSL gives what the PEM key gives; a wrong, short or
// long signature, a failing helper and a hanging one are refused, with no output file.
TEST_F(Token, SigningHelper) {
    const std::string pub = dir_.file("prod.pub");
    ASSERT_EQ(run_program("openssl", {"pkey", "-in", dev_key("dev-production-1"), "-pubout", "-out", pub}).status, 0);
    auto script = [&](const std::string &name, const std::string &body) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // It gets the algorithm name and the public key file after its own words.
    const std::string good = script("good.sh", "[ \"$1\" = extra ] && [ \"$2\" = SHA512_RSA2048 ] && [ -f \"$3\" ] || exit 5\n"
                                               "exec openssl rsautl -sign -inkey " + dev_key("dev-production-1") + " 2>/dev/null");
    write_file(dir_.file("in.bin"), random_bytes(70000, 3));
    for (const char *payload : {"digestinfo", "bare"}) {
        const std::vector<std::string> common{"sign-file", "--in", dir_.file("in.bin"), "--signer", "S", "--sig-payload", payload};
        auto with = [&](std::vector<std::string> extra) { auto a = common; a.insert(a.end(), extra.begin(), extra.end()); return a; };
        const std::string a = cs_sign_ok(with({"--out", dir_.file("helper.bin"), "--signing-helper", good + " extra", "--signing-helper-public-key", pub}));
        const std::string b = cs_sign_ok(with({"--out", dir_.file("pem.bin"), "--key", dev_key("dev-production-1")}));
        EXPECT_EQ(a, b);
        EXPECT_EQ(read_file(dir_.file("helper.bin")), read_file(dir_.file("pem.bin")));
    }
    // In place of the rollover key of a device root.
    const std::string rollover_pub = dir_.file("rollover.pub");
    ASSERT_EQ(run_program("openssl", {"pkey", "-in", dev_key("dev-rollover"), "-pubout", "-out", rollover_pub}).status, 0);
    const std::string rollover = script("rollover.sh", "exec openssl rsautl -sign -inkey " + dev_key("dev-rollover") + " 2>/dev/null");
    cs_sign_ok({"device-root", dir_.file("helper-root"), "--signing-helper", rollover, "--signing-helper-public-key",
                rollover_pub, "--production", pub, "--product", "P"});
    cs_sign_ok({"device-root", dir_.file("pem-root"), "--rollover", dev_key("dev-rollover"), "--production", pub,
                "--product", "P"});
    EXPECT_EQ(read_file(dir_.file("helper-root/platform/keystore/0")), read_file(dir_.file("pem-root/platform/keystore/0")));
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"head -c 256 /dev/urandom", "does not verify with its public key"},
        {"head -c 255 /dev/urandom", "is 255 bytes; a 2048-bit key makes 256-byte signatures"},
        {"head -c 257 /dev/urandom", "is 257 bytes"},
        {"cat >/dev/null; exit 3", "failed (exit status 3)"},
        {"sleep 30", "did not answer within 1 s"},
        {"exec sleep 30 </dev/null", "did not answer within 1 s"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string helper = script("bad" + std::to_string(n++) + ".sh", c.body);
        expect_failure({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("bad.bin"), "--signing-helper",
                        helper, "--signing-helper-public-key", pub, "--signing-helper-timeout", "1"},
                       c.message);
        EXPECT_FALSE(fs::exists(dir_.file("bad.bin")));
    }
    expect_failure({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("bad.bin"), "--signing-helper",
                    dir_.file("missing-helper"), "--signing-helper-public-key", pub}, "cannot run the signing helper");
}

// Two steps: what --prepare and attach make is what one step makes; a signature for another
// file, a file changed in between and a signature by another key are refused, the file left as
// it was.
TEST_F(Token, PrepareThenAttach) {
    import(dev_key("dev-production-1"), "prod", "01");
    write_file(dir_.file("in.bin"), random_bytes(100000, 4));
    write_file(dir_.file("other.bin"), random_bytes(100000, 5));
    fs::copy_file("/bin/true", dir_.file("prog"));
    const std::string p1 = dev_key("dev-production-1"), p2 = dev_key("dev-special");
    struct Case {
        std::vector<std::string> sign; // IN, OUT and the keys filled in
        bool dual;
    } cases[] = {
        {{"sign-file", "--in", "IN", "--out", "OUT", "--signer", "S", "--key", "K1"}, false},
        {{"sign-file", "--in", "IN", "--out", "OUT", "--signer", "S", "--key", "K1", "--sig-payload", "bare"}, false},
        {{"sign-file", "--in", "IN", "--out", "OUT", "--signer", "S", "--key", "K1", "--second-key", "K2"}, true},
        {{"sign-elf", "--in", "PROG", "--out", "OUT", "--signer", "S", "--key", "K1"}, false},
        {{"sign-package", "--payload", "IN", "--out", "OUT", "--signer", "S", "--key", "K1"}, false},
        {{"key-record", "--key", p2, "--type", "production", "--product", "P", "--sign-with", "K1", "--out", "OUT"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sign[0] + (c.dual ? " two fields" : ""));
        // Each case makes its outputs anew (key-record replaces no record that is there).
        fs::remove(dir_.file("one"));
        fs::remove(dir_.file("two"));
        auto args = [&](const std::string &out, const std::string &k1, const std::string &k2) {
            std::vector<std::string> a;
            for (const auto &s : c.sign)
                a.push_back(s == "IN" ? dir_.file("in.bin") : s == "PROG" ? dir_.file("prog") : s == "OUT" ? out
                            : s == "K1" ? k1 : s == "K2" ? k2 : s);
            return a;
        };
        const std::string one = cs_sign_ok(args(dir_.file("one"), p1, p2));
        // Prepared with the token's public key (no PIN needed) and a public key file.
        ::unsetenv("CS_SIGN_PKCS11_PIN");
        auto prep = args(dir_.file("two"), uri("prod", ";type=public"), p2);
        prep.insert(prep.end(), {"--prepare", dir_.file("tbs")});
        cs_sign_ok(prep);
        ::setenv("CS_SIGN_PKCS11_PIN", kPin, 1);
        const Bytes prepared = read_file(dir_.file("two"));
        const Bytes tbs = read_file(dir_.file("tbs"));
        write_file(dir_.file("sig1"), sign_raw(p1, tbs));
        write_file(dir_.file("sig2"), sign_raw(p2, tbs));
        std::vector<std::string> attach{"attach", "--in", dir_.file("two"), "--signature", dir_.file("sig1"),
                                        "--public-key", p1, "--tbs", dir_.file("tbs")};
        if (c.dual) attach.insert(attach.end(), {"--second-signature", dir_.file("sig2"), "--second-public-key", p2});

        // A signature by another key; then the file changed since it was prepared.
        auto wrong = attach;
        wrong[4] = dir_.file("sig2");
        expect_failure(wrong, "does not verify with the public key");
        Bytes changed = prepared;
        changed[60] ^= 1;
        write_file(dir_.file("two"), changed);
        expect_failure(attach, "changed since it was prepared");
        EXPECT_EQ(read_file(dir_.file("two")), changed);
        write_file(dir_.file("two"), prepared);

        cs_sign_ok(attach);
        EXPECT_EQ(read_file(dir_.file("two")), read_file(dir_.file("one")));
        // Its signatures are in: nothing is left to attach.
        expect_failure(attach, "holds no envelope with zero signature fields");
    }
    // A signature made for another file, with and without the prepared bytes at hand.
    cs_sign_ok({"sign-file", "--in", dir_.file("other.bin"), "--out", dir_.file("other.prep"), "--key", p1, "--prepare", dir_.file("other.tbs")});
    cs_sign_ok({"sign-file", "--in", dir_.file("in.bin"), "--out", dir_.file("in.prep"), "--key", p1, "--prepare", dir_.file("in.tbs")});
    write_file(dir_.file("other.sig"), sign_raw(p1, read_file(dir_.file("other.tbs"))));
    const Bytes before = read_file(dir_.file("in.prep"));
    expect_failure({"attach", "--in", dir_.file("in.prep"), "--signature", dir_.file("other.sig"), "--public-key", p1,
                    "--tbs", dir_.file("in.tbs")}, "made for another file");
    expect_failure({"attach", "--in", dir_.file("in.prep"), "--signature", dir_.file("other.sig"), "--public-key", p1,
                    "--out", dir_.file("never")}, "made for another file");
    EXPECT_EQ(read_file(dir_.file("in.prep")), before);
    EXPECT_FALSE(fs::exists(dir_.file("never")));
    // --device: the library verifies the finished file against a device root.
    cs_sign_ok({"device-root", dir_.file("root"), "--rollover", dev_key("dev-rollover"), "--production", p1});
    write_file(dir_.file("in.sig"), sign_raw(p1, read_file(dir_.file("in.tbs"))));
    const std::string done = cs_sign_ok({"attach", "--in", dir_.file("in.prep"), "--signature", dir_.file("in.sig"),
                                         "--public-key", p1, "--out", dir_.file("in.signed"), "--device", dir_.file("root")});
    EXPECT_NE(done.find("successfully verified"), std::string::npos) << done;
    // Against a root that does not trust the key, nothing is written.
    cs_sign_ok({"device-root", dir_.file("other-root"), "--rollover", dev_key("dev-rollover"), "--production", p2});
    const Bytes prepared = read_file(dir_.file("in.prep"));
    for (const auto &out : {dir_.file("in.prep"), dir_.file("refused")}) {
        RunResult r = run_cs_sign({"attach", "--in", dir_.file("in.prep"), "--signature", dir_.file("in.sig"),
                                   "--public-key", p1, "--out", out, "--device", dir_.file("other-root")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the library does not verify the signed file"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir_.file("in.prep")), prepared);
        EXPECT_FALSE(fs::exists(dir_.file("refused")));
    }
}

} // namespace
} // namespace cstest
