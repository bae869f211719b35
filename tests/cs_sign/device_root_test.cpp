// SPDX-License-Identifier: Apache-2.0
// device-root: a device root made from a maker's own keys verifies what those keys sign, and
// only that, with the operator tool; its storages hold the records of the keys given.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace cstest {
namespace {

bool exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Keys made once: a maker's rollover, production, special and secondary rollover keys.
struct OwnKeys {
    TempDir dir;
    std::string rollover = dir.file("acme-rollover.pem"), production = dir.file("acme-production.pem"),
                special = dir.file("acme-special.pem"), secondary = dir.file("acme-rollover-2.pem");
    OwnKeys() {
        for (const auto &k : {rollover, production, special, secondary}) cs_sign_ok({"keygen", "--out", k});
    }
};

const OwnKeys &own_keys() {
    static const OwnKeys keys;
    return keys;
}

TEST(DeviceRootCommand, VerifiesWhatItsKeysSignAndNothingElse) {
    const OwnKeys &k = own_keys();
    TempDir dir;
    const std::string root = dir.path() + "/device";
    const std::string out = cs_sign_ok({"device-root", root, "--rollover", k.rollover, "--production", k.production,
                                        "--special", k.special, "--image-load-status", "1"});
    EXPECT_NE(out.find("platform/keystore/0             primary: acme-production, acme-special\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_text(root + "/platform/image-load-status"), "1\n");
    EXPECT_EQ(read_text(root + "/platform/sec-rollover-supported"), "0\n");
    EXPECT_EQ(read_file(root + "/platform/keystore/2"), read_file(root + "/platform/keystore/0"));
    EXPECT_FALSE(exists(root + "/platform/keystore/4"));
    // The revocation storage is the rollover key's own record: its modulus at 21.
    EXPECT_EQ(slice(read_file(root + "/platform/keystore/1"), 21, 256), key_modulus(load_key(k.rollover).get()));

    write_file(dir.file("payload"), random_bytes(5000));
    struct Case {
        const char *name;
        std::string key;
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {"own production key", k.production, {}, 0},
        {"own special key", k.special, {"--key-type", "special"}, 0},
        {"development key", dev_key("dev-production-1"), {}, 19},
        {"rollover key as a production key", k.rollover, {}, 19},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"sign-package", "--out", root + "/bootflash/app.pkg", "--payload",
                                      dir.file("payload"), "--key", c.key};
        args.insert(args.end(), c.options.begin(), c.options.end());
        cs_sign_ok(args);
        const RunResult r = run_codesign({"--device", root, "verify", "bootflash:app.pkg"});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out << r.err;
    }
}

TEST(DeviceRootCommand, BackupAndSecondaryRolloverStorages) {
    const OwnKeys &k = own_keys();
    TempDir dir;
    const std::string root = dir.path() + "/device";
    cs_sign_ok({"device-root", root, "--rollover", k.rollover, "--production", k.production, "--backup", k.special,
                "--secondary-rollover", k.secondary, "--key-version", "C"});
    EXPECT_EQ(read_text(root + "/platform/sec-rollover-supported"), "1\n");
    EXPECT_EQ(slice(read_file(root + "/platform/keystore/4"), 21, 256), key_modulus(load_key(k.secondary).get()));
    const Bytes backup = read_file(root + "/platform/keystore/2");
    EXPECT_EQ(slice(backup, 21, 256), key_modulus(load_key(k.special).get()));
    EXPECT_NE(backup, read_file(root + "/platform/keystore/0"));

    // Signed by the backup storage's key: verified there once the primary has no match.
    write_file(dir.file("payload"), random_bytes(100));
    cs_sign_ok({"sign-package", "--out", root + "/bootflash/b.pkg", "--payload", dir.file("payload"), "--key",
                k.special, "--key-version", "C"});
    const RunResult r = run_codesign({"--device", root, "verify", "bootflash:b.pkg"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(DeviceRootCommand, RefusesWhatWouldNotVerify) {
    const OwnKeys &k = own_keys();
    TempDir dir;
    const std::string big = dir.file("big.pem"), small = dir.file("small.pem");
    write_openssl_key(big, 3072, 65537);
    cs_sign_ok({"keygen", "--bits", "1024", "--out", small});
    write_file(dir.file("busy/file"), Bytes{1});
    const std::string fresh = dir.path() + "/fresh";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"device-root", fresh, "--rollover", small, "--production", k.production}, 1,
         "is a 1024-bit key: a rollover key signs key records with 256-byte signatures"},
        {{"device-root", fresh, "--rollover", k.rollover, "--production", big}, 1,
         "is a 3072-bit key: the verifier checks keys of up to 2048 bits"},
        {{"device-root", fresh, "--rollover", k.rollover}, 2, "give at least one --production or --special key"},
        {{"device-root", fresh, "--rollover", k.rollover, "--production", k.production, "--special", k.special,
          "--product", "P"},
         2, "--product names the record of a single key"},
        {{"device-root", dir.path() + "/busy", "--rollover", k.rollover, "--production", k.production}, 1,
         "is not empty"},
        {{"device-root", "--rollover", k.rollover, "--production", k.production}, 2, "give one device root folder"},
    };
    for (const auto &c : cases) {
        const RunResult r = run_cs_sign(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(fresh)) << "nothing is written before every key is checked";
    EXPECT_EQ(read_file(dir.file("busy/file")), Bytes{1});
}

// Every file is written inside DIR through its folders' own descriptors: a symbolic link at any
// place the command writes (with --force, so that DIR may hold files) is refused by name before
// anything is written, and its target is left alone. The same place as a real folder or file is
// written over.
TEST(DeviceRootCommand, RefusesLinksInsideTheRoot) {
    const OwnKeys &k = own_keys();
    struct Case {
        const char *place; // relative to DIR
        bool folder;       // a folder there, else a file
    };
    const Case cases[] = {
        {"platform", true},  {"platform/keystore", true}, {"bootflash", true}, {"tmp", true},
        {"platform/keystore/0", false}, {"platform/keystore/4", false}, {"platform/image-load-status", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.place);
        for (const bool as_link : {true, false}) {
            TempDir dir;
            const std::string root = dir.path() + "/root";
            const std::string place = root + "/" + c.place;
            const std::string outside = dir.path() + "/outside";
            std::filesystem::create_directories(outside);
            std::filesystem::create_directories(std::filesystem::path(place).parent_path());
            if (!c.folder) write_file(outside + "/target", Bytes{9});
            if (as_link) {
                ASSERT_EQ(symlink(c.folder ? outside.c_str() : (outside + "/target").c_str(), place.c_str()), 0);
            } else if (c.folder) {
                std::filesystem::create_directories(place);
            } else {
                write_file(place, Bytes{9});
            }
            const RunResult r = run_cs_sign({"device-root", root, "--rollover", k.rollover, "--production",
                                             k.production, "--force"});
            const std::set<std::string> outside_names = [&] {
                std::set<std::string> names;
                for (const auto &e : std::filesystem::directory_iterator(outside)) names.insert(e.path().filename());
                return names;
            }();
            EXPECT_EQ(outside_names, c.folder ? std::set<std::string>{} : std::set<std::string>{"target"});
            if (!c.folder) {
                EXPECT_EQ(read_file(outside + "/target"), Bytes{9});
            }
            if (as_link) {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_NE(r.err.find("'" + place + "' is a symbolic link: refused, nothing was written"),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(exists(root + "/platform/keystore/1")) << "nothing was written";
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(exists(root + "/platform/keystore/1"));
            }
        }
    }
    // DIR itself a link is refused too.
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/outside");
    ASSERT_EQ(symlink((dir.path() + "/outside").c_str(), (dir.path() + "/root").c_str()), 0);
    const RunResult r = run_cs_sign({"device-root", dir.path() + "/root", "--rollover", k.rollover, "--production",
                                     k.production, "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a symbolic link: refused"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/outside"));
}

} // namespace
} // namespace cstest
