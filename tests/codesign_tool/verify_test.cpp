// SPDX-License-Identifier: Apache-2.0
// Verification through the tool: device packages, ELF programs, envelopes at an offset; exit
// codes, report text and the --json record.
#include "codesign_tool/tool_harness.hpp"

#include "tools/common/processors.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace tooltest {
namespace {

// The digest cs-sign reports for what it signed (the verifier's digest of the object).
std::string signed_digest(const std::string &cs_sign_json) { return parse_json(cs_sign_json)["digest"].str(); }

// The name is in device notation: the tool looks it up inside the copy, but the report repeats it
// as it was given. The result file in bootflash then holds the status as text.
TEST(ToolVerify, DemoPackageOnACopyOfTheDemoDevice) {
    const DeviceCopy device;
    const RunResult r = device.run({"verify", "bootflash:images/demo.pkg"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("Digital signature successfully verified in file bootflash:images/demo.pkg\n", r.out);
    EXPECT_EQ("0", cstest::read_text(device.at("bootflash/cs_verify_rc.txt")));

    // The standby name leads to a package of its own in the device root. --verbose adds progress
    // and hash lines around the result, so the output is searched and not compared whole.
    const RunResult standby = device.run({"--verbose", "verify", "stby-bootflash:images/demo.pkg"});
    EXPECT_EQ(0, standby.status);
    EXPECT_TRUE(contains(standby.out, "\nStarting image verification\n"));
    EXPECT_TRUE(contains(standby.out, "Computed Hash   SHA2: "));
}

// What cs-sign recorded while signing is the expected value for offset, size and digest. No layout
// numbers are fixed here, so the test holds if the package's layout changes.
TEST(ToolVerify, JsonRecordsTheOutcomeTheSignerAndTheDigest) {
    const DeviceCopy device;
    const std::string package = device.at("bootflash/images/fresh.pkg");
    // The quote in the common name and the backslash in the unit must be escaped in the JSON and
    // come back unchanged from the reader; the signer checks below compare them in full.
    const std::string signed_json = cmdtest::cs_sign({"sign-package", "--out", package, "--key",
                                                      cmdtest::dev_key("dev-production-1"), "--json", "--signer",
                                                      "CN=Tool \"Test\";OU=JSON\\Unit;O=Talvo Systems"});
    const RunResult r = device.run({"verify", "bootflash:images/fresh.pkg", "--json"});
    EXPECT_EQ(0, r.status);
    const Json j = json_output(r);
    EXPECT_EQ("verify", j["command"].str());
    // "file" is the name as given, "path" is where that name leads in the copy: here the very file
    // cs-sign wrote.
    EXPECT_EQ("bootflash:images/fresh.pkg", j["file"].str());
    EXPECT_EQ(package, j["path"].str());
    EXPECT_EQ(0, j["status"].integer());
    EXPECT_EQ("No error", j["status_text"].str());
    const Json signed_record = parse_json(signed_json);
    EXPECT_EQ(signed_record["envelope_offset"].integer(), j["envelope"]["offset"].integer());
    EXPECT_EQ(signed_record["envelope_size"].integer(), j["envelope"]["size"].integer());
    EXPECT_EQ(signed_digest(signed_json), j["digest"].str());
    const Json &signer = j["signer"];
    EXPECT_EQ("CN=Tool \"Test\";OU=JSON\\Unit;O=Talvo Systems", signer["signer_name"].str());
    // The single name is also split at its semicolons into parts, without their CN=, OU= and O=
    // prefixes.
    EXPECT_EQ("Tool \"Test\"", signer["common_name"].str());
    EXPECT_EQ("JSON\\Unit", signer["organization_unit"].str());
    EXPECT_EQ("Talvo Systems", signer["organization_name"].str());
    EXPECT_EQ(1, signer["key_type"].integer());
    EXPECT_EQ("Production", signer["key_type_name"].str());
    EXPECT_EQ("A", signer["key_version"].str());
    EXPECT_EQ("SHA512", signer["hash_algorithm"].str());
    EXPECT_TRUE(signer["key_id"].is_null());
    // The library's report went to standard error, not into the JSON.
    EXPECT_TRUE(contains(r.err, "Digital signature successfully verified in file bootflash:images/fresh.pkg"));
    EXPECT_EQ("0", cstest::read_text(device.at("bootflash/cs_verify_rc.txt")));
}

TEST(ToolVerify, FailuresExitWithTheirStatus) {
    const DeviceCopy device;
    Bytes corrupted = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    // One changed bit in the last byte leaves the envelope readable, which is why the row for
    // bad.pkg expects a signer and a digest along with status 19.
    corrupted.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), corrupted);
    cstest::write_file(device.at("bootflash/images/unsigned.pkg"), cmdtest::image(144, {}, 512));
    struct Case {
        std::string name;
        int status;
        bool has_signer;
        bool has_digest;
    };
    // The two flags say how far a verification got. Where no envelope was found (4) or no file was
    // opened (15) there is neither signer nor digest; a signature that does not fit (19) has both.
    const Case cases[] = {
        {"bootflash:images/bad.pkg", 19, true, true},
        {"bootflash:images/unsigned.pkg", 4, false, false},
        {"bootflash:images/missing.pkg", 15, false, false},
        {"images/demo.pkg", 15, false, false}, // not in device notation
        {"bootflash:../../../../etc/passwd", 15, false, false}, // leaves the device
    };
    for (const Case &c : cases) {
        const RunResult text = device.run({"verify", c.name});
        EXPECT_EQ(c.status, text.status) << c.name;
        EXPECT_TRUE(contains(text.out, "%Error verifying " + c.name + ": ")) << c.name << "\n" << text.out;
        // All rows use one copy, so each run must replace the number left by the one before: 19
        // gives way to 4, and 4 to 15. A file that could not be opened is recorded too.
        EXPECT_EQ(std::to_string(c.status), cstest::read_text(device.at("bootflash/cs_verify_rc.txt")));

        const RunResult json = device.run({"--json", "verify", c.name});
        EXPECT_EQ(c.status, json.status) << c.name;
        const Json j = json_output(json);
        EXPECT_EQ(c.status, j["status"].integer());
        // A result the verification did not reach is null in the record, not an empty object or
        // string.
        EXPECT_EQ(c.has_signer, !j["signer"].is_null()) << c.name;
        EXPECT_EQ(c.has_digest, !j["digest"].is_null()) << c.name;
        if (c.has_digest) {
            EXPECT_TRUE(is_hex_digest(j["digest"].str()));
        }
    }
}

// Builds a small program and signs it anew for each test: GoogleTest makes a new fixture object
// every time, so a test may work on the files in dir without touching another's. The tests take
// their expected offset, size and digest from signed_json.
class ToolVerifyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the tests need no check of their own for a
        // compiler.
        if (cstest::run_program(cstest::c_compiler(), {"--version"}).status != 0) GTEST_SKIP() << "no C compiler";
        const std::string source = dir.file("hello.c");
        const std::string text = "#include <stdio.h>\nint main(void) { puts(\"hello from a signed program\"); return 0; }\n";
        cstest::write_file(source, Bytes(text.begin(), text.end()));
        const RunResult cc = cstest::run_program(cstest::c_compiler(), {"-o", program, source});
        // A fatal failure here keeps the body from running, and the signing below from being tried
        // on a program that was not built.
        ASSERT_EQ(0, cc.status) << cc.err;
        // Has to be read before the next step: sign-elf gets no output file and signs the program
        // in place, after which the unsigned bytes are no longer on disk.
        unsigned_copy = cstest::read_file(program);
        signed_json = cmdtest::cs_sign({"sign-elf", "--in", program, "--key", cmdtest::dev_key("dev-production-1"), "--json"});
    }
    cstest::TempDir dir;
    // Initialized by a call on dir, so it must stay declared after it: members are initialized in
    // the order of their declaration.
    const std::string program = dir.file("hello");
    Bytes unsigned_copy;
    std::string signed_json;
};

TEST_F(ToolVerifyFile, SignedElfProgramFoundByItsNote) {
    const DeviceCopy device;
    const RunResult ran = cmdtest::run_target(program, {});
    EXPECT_EQ("hello from a signed program\n", ran.out) << "signing leaves the program runnable";

    // No --offset and no --size: the tool has to find the envelope in the ELF file by itself. The
    // run further down names the place and must come to the same result.
    const RunResult r = device.run({"verify-file", program});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("Digital signature successfully verified in file " + program + "\n", r.out);

    const RunResult json = device.run({"verify-file", program, "--json"});
    EXPECT_EQ(0, json.status);
    const Json j = json_output(json);
    const Json s = parse_json(signed_json);
    EXPECT_EQ(s["envelope_offset"].integer(), j["envelope"]["offset"].integer());
    EXPECT_EQ(s["envelope_size"].integer(), j["envelope"]["size"].integer());
    EXPECT_EQ(signed_digest(signed_json), j["digest"].str());
    EXPECT_EQ("Development", j["signer"]["organization_unit"].str());

    // The same envelope named by its place.
    const RunResult at = device.run({"verify-file", program, "--offset", std::to_string(s["envelope_offset"].integer()),
                                     "--size", std::to_string(s["envelope_size"].integer())});
    EXPECT_EQ(0, at.status) << at.out;
}

TEST_F(ToolVerifyFile, ChangedUnsignedAndNonElfFiles) {
    const DeviceCopy device;
    Bytes changed = cstest::read_file(program);
    // The byte a third of the way in must be a signed one outside the envelope: the row for this
    // file expects a signer that can still be read and a digest that differs. A file of 15000
    // bytes would change at byte 5000.
    changed[changed.size() / 3] ^= 0x10;
    cstest::write_file(dir.file("changed"), changed);
    // This is the program as it was before signing, so it is a proper ELF file that lacks just the
    // signature; it gets 4, as an unsigned package does.
    cstest::write_file(dir.file("unsigned"), unsigned_copy);
    cstest::write_file(dir.file("text"), Bytes(100, 'x'));
    struct Case {
        std::string path;
        int status;
        bool verified_envelope; // the verification got as far as the envelope and the hashing
    };
    // The plain text file is not in the table, as its exact status is left open; it is checked
    // after the loop.
    const Case cases[] = {
        {dir.file("changed"), 19, true},
        {dir.file("unsigned"), 4, false},
        {dir.file("missing"), 15, false},
    };
    for (const Case &c : cases) {
        const RunResult r = device.run({"verify-file", c.path});
        EXPECT_EQ(c.status, r.status) << c.path << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "%Error verifying " + c.path + ": ")) << r.out;
        const Json j = json_output(device.run({"verify-file", c.path, "--json"}));
        EXPECT_EQ(c.status, j["status"].integer());
        // One flag decides all three fields: envelope, signer and digest are recorded together or
        // are all null.
        EXPECT_EQ(!c.verified_envelope, j["envelope"].is_null());
        EXPECT_EQ(!c.verified_envelope, j["signer"].is_null());
        EXPECT_EQ(!c.verified_envelope, j["digest"].is_null());
        if (c.verified_envelope) {
            // The envelope is the signed one; the digest is of the changed bytes.
            EXPECT_EQ("Development", j["signer"]["organization_unit"].str());
            EXPECT_NE(signed_digest(signed_json), j["digest"].str());
        }
    }
    const RunResult text = device.run({"verify-file", dir.file("text")});
    EXPECT_NE(0, text.status);
    // Below kUsage, so the file was taken as input and failed as such, not as a wrong command
    // line.
    EXPECT_LT(text.status, kUsage);
}

// The data file lies outside the device copy. verify-file takes ordinary paths, and the device
// root supplies the keys.
TEST(ToolVerifyFileOffset, EnvelopeAnywhereAndTheBuiltInKeys) {
    cstest::TempDir dir;
    const std::string data = dir.file("data.bin");
    cstest::write_file(data, Bytes(5000, 0x42));
    // Without --out the envelope goes into data.bin itself, at byte 1000, with signed bytes before
    // and after it.
    const Json s = parse_json(cmdtest::cs_sign(
        {"sign-file", "--in", data, "--offset", "1000", "--key", cmdtest::dev_key("dev-production-2"), "--json"}));
    const std::string offset = std::to_string(s["envelope_offset"].integer());
    const std::string size = std::to_string(s["envelope_size"].integer());
    ASSERT_EQ("1000", offset);

    const DeviceCopy device;
    EXPECT_EQ(0, device.run({"verify-file", data, "--offset", offset, "--size", size}).status);
    // The file has 5000 bytes, so only its last one lies at 4999 and an envelope of this size
    // would run past the end.
    EXPECT_EQ(3, device.run({"verify-file", data, "--offset", "4999", "--size", size}).status) << "past the end";

    // The JSON record holds what the verification parsed and hashed: nothing of an envelope
    // that did not validate, nothing of a place outside the file.
    Bytes changed = cstest::read_file(data);
    // Byte 10 lies before the envelope at 1000, so the signed data changes while the envelope
    // stays whole.
    changed[10] ^= 1;
    const std::string changed_path = dir.file("changed.bin");
    cstest::write_file(changed_path, changed);
    // One byte further on and one byte shorter, so the place still ends where the envelope does:
    // 1000 + 392 and 1001 + 391 are both 1392. It lies inside the file, and the refusal must come
    // from what is read there.
    const std::string shifted = std::to_string(s["envelope_offset"].integer() + 1);
    const std::string shorter = std::to_string(s["envelope_size"].integer() - 1);
    // The flags follow the steps of a verification: the place lies in the file, the envelope
    // validated, the data was hashed. A row that fails at one step has the later flags false too.
    const struct {
        std::string path, offset, size;
        int status;
        bool placed, signer, digest;
    } cases[] = {
        {data, offset, size, 0, true, true, true},
        {changed_path, offset, size, 19, true, true, true},
        {data, shifted, shorter, 55, true, false, false},
        {data, "4999", size, 3, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " at " + c.offset);
        const Json j = json_output(device.run({"--json", "verify-file", c.path, "--offset", c.offset, "--size", c.size}));
        EXPECT_EQ(c.status, j["status"].integer());
        // ASSERT and not EXPECT, here and at the next two null checks, because the fields below
        // them are read on the strength of the result.
        ASSERT_EQ(!c.placed, j["envelope"].is_null());
        if (c.placed) {
            EXPECT_EQ(c.offset, std::to_string(j["envelope"]["offset"].integer()));
            EXPECT_EQ(c.size, std::to_string(j["envelope"]["size"].integer()));
        }
        ASSERT_EQ(!c.signer, j["signer"].is_null());
        if (c.signer) {
            EXPECT_EQ("Development", j["signer"]["organization_unit"].str());
        }
        ASSERT_EQ(!c.digest, j["digest"].is_null());
        if (c.digest) {
            // One line for two rows: the good file must give the digest cs-sign reported, and the
            // changed one must give a different digest.
            EXPECT_EQ(c.status == 0, s["digest"].str() == j["digest"].str());
        }
    }

    // A device whose only key storage is its rollover key: the primary keys then come from the
    // images built into the library, the rollover key that checks them from the device.
    std::filesystem::remove(device.at("platform/keystore/0"));
    std::filesystem::remove(device.at("platform/keystore/2"));
    // The counter-check: without --software-keys the same file must fail on this device. Otherwise
    // the success below would not show that the built-in keys were used.
    EXPECT_NE(0, device.run({"verify-file", data, "--offset", offset, "--size", size}).status);
    const RunResult builtin =
        device.run({"--software-keys", "--json", "verify-file", data, "--offset", offset, "--size", size});
    EXPECT_EQ(0, builtin.status) << builtin.err;
    const Json j = json_output(builtin);
    EXPECT_EQ(512, j["operation_type"].integer());
    // The source of the keys has no part in the hashing, so the digest is still the one from
    // signing.
    EXPECT_EQ(s["digest"].str(), j["digest"].str());
}

} // namespace
} // namespace tooltest

namespace tooltest {
namespace {

// A device root without a storage the verification reads: the failure names the missing file.
TEST(ToolVerify, AMissingKeyStorageIsNamed) {
    const DeviceCopy device;
    Bytes tampered = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    tampered.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), tampered);
    std::filesystem::remove(device.at("platform/keystore/2"));
    // The complete text expected on standard error, compared as a whole: one note, for the one
    // storage that is gone.
    const std::string note = "codesign: the device root " + device.path() +
                             " has no platform/keystore/2 (the backup key storage), which the verification reads\n";

    // The primary storage settles this package, so the absent backup storage is not even
    // mentioned; a note would have to show in the empty standard error.
    const RunResult good = device.run({"verify", "bootflash:images/demo.pkg"});
    EXPECT_EQ(0, good.status) << "the primary storage holds the key";
    EXPECT_EQ("", good.err);

    // On the same device the changed package does not verify with the primary storage, so the
    // backup storage is wanted as well and its absence is reported.
    const RunResult bad = device.run({"verify", "bootflash:images/bad.pkg"});
    EXPECT_NE(0, bad.status);
    EXPECT_EQ(note, bad.err);
    const Json j = json_output(device.run({"--json", "verify", "bootflash:images/bad.pkg"}));
    // The count is asserted first, as items[0] must not be read from an empty list.
    ASSERT_EQ(1u, j["missing_files"].items.size());
    EXPECT_EQ("platform/keystore/2", j["missing_files"].items[0].str());

    std::filesystem::remove(device.at("platform/keystore/1"));
    // Now storages 1 and 2 are both gone, and both must be named. The hash has the 128 digits of a
    // full digest, so its length is no reason for the failure.
    const RunResult hash = device.run({"verify-hash", "--hash", std::string(128, '0'), "--signature", "QUJD"});
    EXPECT_NE(0, hash.status);
    EXPECT_TRUE(contains(hash.err, "has no platform/keystore/1 (the revocation key storage (the rollover key))"));
    EXPECT_TRUE(contains(hash.err, "has no platform/keystore/2"));
}

// The result file is part of what verify promises: one that was not written fails the run.
TEST(ToolVerify, AResultFileNotWrittenFailsTheRun) {
    const DeviceCopy device;
    Bytes tampered = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    tampered.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), tampered);
    const std::string result = device.at("bootflash/cs_verify_rc.txt");
    // A directory in the place of the result file cannot be opened for writing, by root either, so
    // this part works whoever runs the tests.
    std::filesystem::create_directory(result);
    const std::string message = "codesign: " + result + ": the result file was not written\n";

    const RunResult good = device.run({"verify", "bootflash:images/demo.pkg"});
    // The package itself verified, and the report below still says so; only the exit code turns
    // into 102.
    EXPECT_EQ(kOutputError, good.status);
    EXPECT_TRUE(contains(good.err, message)) << good.err;
    EXPECT_EQ("Digital signature successfully verified in file bootflash:images/demo.pkg\n", good.out);
    const Json j = json_output(device.run({"--json", "verify", "bootflash:images/demo.pkg"}));
    // The record keeps the two apart: status is the verification's 0, exit_code is the 102 the run
    // ends with.
    EXPECT_EQ(0, j["status"].integer());
    EXPECT_FALSE(j["result_file_written"].boolean);
    EXPECT_EQ(kOutputError, j["exit_code"].integer());

    // Both things go wrong here, the signature and the result file, and the verification's 19 wins
    // over 102.
    EXPECT_EQ(19, device.run({"verify", "bootflash:images/bad.pkg"}).status) << "a failure keeps its status";

    // A result file left by an earlier run and now read-only holds the right number, yet this
    // run did not write it (permissions do not hold back root).
    if (::geteuid() != 0) {
        // The path is still the empty directory from above; it has to go before the tool can
        // create a file there.
        std::filesystem::remove(result);
        // This run creates the file that the next step makes read-only. It is asserted because
        // setting permissions throws when there is no file.
        ASSERT_EQ(0, device.run({"verify", "bootflash:images/demo.pkg"}).status);
        // Replaces all permissions by reading for the owner. The file already holds the 0 the next
        // run would write, so a check of its contents alone would not notice that the writing
        // failed.
        std::filesystem::permissions(result, std::filesystem::perms::owner_read);
        EXPECT_EQ(kOutputError, device.run({"verify", "bootflash:images/demo.pkg"}).status);
    }
}

} // namespace
} // namespace tooltest

namespace tooltest {
namespace {

// Several files at once: one result line per file in the order given, whatever the number of
// jobs and whatever is wrong with a file (missing, a directory), and the exit status of the first
// failure.
TEST(ToolVerifyFileMany, ResultsInTheOrderGivenWhateverTheJobs) {
    const DeviceCopy device;
    std::vector<std::string> paths;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        const std::string path = device.at("file" + std::to_string(i) + ".bin");
        // Added before the branches, so the missing file and the directory are passed to the tool
        // too, in their places; expected gets its line for each in the same order.
        paths.push_back(path);
        if (i == 5) {
            expected += "%Error verifying " + path + ": Failure in opening the file\n"; // never made
            continue;
        }
        if (i == 10) {
            std::filesystem::create_directory(path); // a directory among the files stops nothing
            expected += "%Error verifying " + path + ": Invalid Image\n";
            continue;
        }
        // Each file has its own length and contents, so each has a digest of its own: file 3 is
        // 5021 bytes of value 3. Even the shortest has 5000 bytes, enough for the envelope at 1000
        // and the byte changed at 4000.
        cstest::write_file(path, Bytes(5000 + 7 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
        cmdtest::cs_sign({"sign-file", "--in", path, "--offset", "1000", "--key", cmdtest::dev_key("dev-production-1"),
                          "--signer", "CN=CodeSign Development Signing;OU=Development;O=Talvo Systems"});
        if (i == 3 || i == 8) {
            Bytes bytes = cstest::read_file(path);
            // The envelope takes bytes 1000 to 1391, so byte 4000 is signed data behind it; the
            // envelope still parses and the signature fails.
            bytes[4000] ^= 1;
            cstest::write_file(path, bytes);
            expected += "%Error verifying " + path + ": Digital signature verification failure\n";
        } else {
            expected += "Digital signature successfully verified in file " + path + "\n";
        }
    }
    // One offset and one size serve all the files, which works because each was signed at 1000 and
    // has an envelope of 392 bytes.
    std::vector<std::string> args = {"verify-file", "--offset", "1000", "--size", "392"};
    args.insert(args.end(), paths.begin(), paths.end());
    for (const auto &jobs : std::vector<std::vector<std::string>>{{"--jobs", "1"}, {"--jobs", "4"}, {}}) {
        // A copy for each pass, so the --jobs options do not pile up; args itself is used again
        // for the JSON run.
        std::vector<std::string> line = args;
        line.insert(line.end(), jobs.begin(), jobs.end());
        const RunResult r = device.run(line);
        // File 3 fails first, with 19. The missing file 5 would give 15 and the directory 10 would
        // give 8, so either of these would mean that a later failure decided the status.
        EXPECT_EQ(19, r.status) << "the first failure";
        EXPECT_EQ(expected, r.out) << (jobs.empty() ? "default jobs" : jobs[1]);
    }
    args.insert(args.end(), {"--jobs", "5", "--json"});
    const Json j = json_output(device.run(args));
    EXPECT_EQ(19, j["status"].integer());
    EXPECT_EQ(5, j["jobs"].integer());
    // Asserted, because the loop below reads one record for each path by its index.
    ASSERT_EQ(paths.size(), j["results"].items.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i], j["results"].items[i]["path"].str());
        const Json &record = j["results"].items[i];
        // Files 3 and 8 were changed (19), 5 was never made (15), 10 is a directory (8), and the
        // others are good (0).
        EXPECT_EQ(i == 3 || i == 8 ? 19 : i == 5 ? 15 : i == 10 ? 8 : 0, record["status"].integer()) << i;
        // Only a file that could not be read as one has an error with a kind. The changed files 3
        // and 8 have none: their 19 is the outcome of a verification that ran to its end.
        EXPECT_EQ(i == 5 ? "cannot_open" : i == 10 ? "not_regular" : "",
                  record["error"].is_null() ? "" : record["error"]["kind"].str())
            << i;
    }
    EXPECT_TRUE(j["error"].is_null()) << "each file's fault is in its own record";
}

TEST(ToolVerifyMany, NamesOneAfterTheOther) {
    const DeviceCopy device;
    Bytes tampered = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    tampered.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), tampered);
    // The bad package stands in the middle: the one after it must still be verified, and its
    // success must not hide the failure from the exit status.
    const RunResult r =
        device.run({"verify", "bootflash:images/demo.pkg", "bootflash:images/bad.pkg", "stby-bootflash:images/demo.pkg"});
    EXPECT_EQ(19, r.status);
    EXPECT_EQ("Digital signature successfully verified in file bootflash:images/demo.pkg\n"
              "%Error verifying bootflash:images/bad.pkg: Digital signature verification failure\n"
              "Digital signature successfully verified in file stby-bootflash:images/demo.pkg\n",
              r.out);
    // Each name writes the result file in its turn, so it ends with the last one's 0 while the run
    // itself exits with 19. The two differ whenever a failure is not the last.
    EXPECT_EQ("0", cstest::read_text(device.at("bootflash/cs_verify_rc.txt"))) << "the last one's status";
}

} // namespace
} // namespace tooltest

namespace tooltest {
namespace {

// Signed files, one missing and a directory among them, and the result lines they get.
struct Batch {
    // Holds the missing file and the directory as well, in the order they go on the command line.
    std::vector<std::string> paths;
    // The whole standard output expected for these paths, one line each in the same order.
    std::string lines;
};

// Makes six paths: number 2 is never created, number 4 is a directory, the rest are signed at
// offset 1000. Number 2 comes first of the two, so a run over the batch exits with 15 and not with
// the directory's 8.
Batch signed_batch(const DeviceCopy &device) {
    Batch batch;
    for (int i = 0; i < 6; ++i) {
        const std::string path = device.at("batch" + std::to_string(i) + ".bin");
        batch.paths.push_back(path);
        if (i == 2) {
            batch.lines += "%Error verifying " + path + ": Failure in opening the file\n";
            continue;
        }
        if (i == 4) {
            std::filesystem::create_directory(path);
            batch.lines += "%Error verifying " + path + ": Invalid Image\n";
            continue;
        }
        // Between 3000 and 3005 bytes, each file with a value of its own, and all long enough for
        // an envelope of 392 bytes at 1000.
        cstest::write_file(path, Bytes(3000 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
        cmdtest::cs_sign({"sign-file", "--in", path, "--offset", "1000", "--key", cmdtest::dev_key("dev-production-1")});
        batch.lines += "Digital signature successfully verified in file " + path + "\n";
    }
    return batch;
}

// When the system refuses threads (its process limit), verify-file goes on with those it
// started, or on its own thread, and every file still gets its line.
TEST(ToolVerifyFileMany, ThreadsTheSystemRefusesStopNothing) {
    if (!std::string(CODESIGN_TEST_RUNNER).empty()) GTEST_SKIP() << "the preloaded library is for the build machine";
    const DeviceCopy device;
    const Batch batch = signed_batch(device);
    std::string files;
    // The command goes through a shell, so each path is quoted, with a blank in front that parts
    // it from what comes before.
    for (const std::string &path : batch.paths) files += " " + cmdtest::shell_quote(path);
    // Each number is below the four jobs asked for, so in every pass the tool meets at least one
    // refusal.
    for (const int allowed : {0, 1, 2}) {
        SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
        // The assignments stand in front of the tool in the shell line, so they hold for the tool
        // and not for the shell that starts it. AddressSanitizer by default stops a program when
        // another library is loaded ahead of its runtime, as the preloaded one is;
        // verify_asan_link_order=0 turns that check off, and options already set are kept in front
        // of it.
        const std::string line = "LD_PRELOAD=" + cmdtest::shell_quote(CODESIGN_THREAD_REFUSAL_PATH) +
                                 " CS_TEST_THREADS_ALLOWED=" + std::to_string(allowed) +
                                 " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " +
                                 cmdtest::shell_quote(CODESIGN_TOOL_PATH) + " --device " +
                                 cmdtest::shell_quote(device.path()) + " verify-file --offset 1000 --size 392 --jobs 4";
        const RunResult r = cmdtest::run_shell(line + files);
        EXPECT_EQ(15, r.status) << "the first failure\n" << r.err;
        // The lines are compared whole, so a lost, doubled or misplaced one would show, however
        // few threads did the work.
        EXPECT_EQ(batch.lines, r.out);
        EXPECT_TRUE(contains(r.err, "the system started " + std::to_string(allowed) + " of 4 threads")) << r.err;
        EXPECT_TRUE(contains(r.err, allowed == 0 ? "going on with this one alone" : "going on with those")) << r.err;
        const Json j = json_output(cmdtest::run_shell(line + " --json" + files));
        // With no thread allowed the tool's own thread does the work, which counts as one job;
        // with 2 allowed the record says 2, not the 4 asked for.
        EXPECT_EQ(std::max(allowed, 1), j["jobs"].integer()) << "the threads that did the work";
        EXPECT_EQ(batch.paths.size(), j["results"].items.size());
    }
}

// The default number of jobs follows the processors the tool may run on, not the machine's.
TEST(ToolVerifyFileMany, DefaultJobsFollowTheCpuAffinity) {
    // taskset is what ties the tool to one processor, so without it there is nothing to compare.
    if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
    if (!std::string(CODESIGN_TEST_RUNNER).empty()) GTEST_SKIP() << "the emulator has its own affinity";
    const DeviceCopy device;
    const Batch batch = signed_batch(device);
    std::string files;
    for (const std::string &path : batch.paths) files += " " + cmdtest::shell_quote(path);
    const std::string tool = cmdtest::shell_quote(CODESIGN_TOOL_PATH) + " --device " + cmdtest::shell_quote(device.path()) +
                             " --json verify-file --offset 1000 --size 392";
    // One processor allowed: one job, though the machine may have many.
    const RunResult one = cmdtest::run_shell("taskset -c 0 " + tool + files);
    EXPECT_EQ(1, json_output(one)["jobs"].integer()) << one.err;
    // Without taskset: the processors this test may run on too, never more than the files.
    const RunResult all = cmdtest::run_shell(tool + files);
    // The smaller of the two numbers: 16 usable processors and 6 files give 6 jobs, 2 processors
    // give 2. The processors are counted in the test's own process, which holds for the tool
    // because a started program inherits the affinity.
    const auto expected = std::min<std::size_t>(cstool::usable_processors(), batch.paths.size());
    EXPECT_EQ(static_cast<std::int64_t>(expected), json_output(all)["jobs"].integer());
}

} // namespace
} // namespace tooltest
