// SPDX-License-Identifier: Apache-2.0
// The JSON the tool prints, read by a JSON reader other than ours (Python's): one object on one
// line for every kind of run, and strings that keep every byte of what they name.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tooltest {
namespace {

// Checks one run's standard output with Python's json module: valid UTF-8, exactly one line,
// one object whose exit_code is the exit status and whose error is null or a kind and a
// message (a file that cannot be used: its kind beside the status of its fault). Prints "ok" or
// what is wrong.
constexpr const char *kChecker = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
status = int(sys.argv[2])
text = data.decode('utf-8')
assert text.endswith('\n') and text.count('\n') == 1, 'not one line'
obj = json.loads(text)
assert isinstance(obj, dict), 'not an object'
assert obj['exit_code'] == status, 'exit_code %r, exit status %d' % (obj['exit_code'], status)
assert 'command' in obj, 'no command'
error = obj['error']
if error is None:
    assert status < 100 or status == 102, 'no error for exit status %d' % status
else:
    assert isinstance(error['kind'], str) and isinstance(error['message'], str) and error['message'], 'bad error'
    # A file that cannot be used exits with the status of its fault; every other error above 99.
    input_statuses = {'cannot_open': 15, 'not_regular': 8, 'too_large': 8, 'read_failed': 16}
    if error['kind'] in input_statuses:
        assert status == input_statuses[error['kind']], '%s with exit status %d' % (error['kind'], status)
    else:
        assert status >= 100, 'an error with exit status %d' % status
if 'status' in obj and status < 100:
    assert obj['status'] == status, 'status %r' % obj['status']
print('ok')
)";

std::string python_check(const RunResult &r) {
    const cstest::TempDir dir;
    const std::string out = dir.file("out.json");
    cstest::write_file(out, Bytes(r.out.begin(), r.out.end()));
    const std::string script = dir.file("check.py");
    cstest::write_file(script, Bytes(kChecker, kChecker + std::char_traits<char>::length(kChecker)));
    const RunResult check = cmdtest::run("python3", {script, out, std::to_string(r.status)});
    return check.status == 0 ? check.out : check.out + check.err;
}

TEST(ToolJson, EveryKindOfRunPrintsOneObject) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const ExampleDevice device;
    Bytes tampered = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    tampered.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), tampered);
    ASSERT_EQ(0, ::mkfifo(device.at("pipe").c_str(), 0600));
    const cstest::TempDir empty_root;
    const std::string pkg = device.at("vm.pkg"), sig = device.at("vm.sig");
    const std::vector<std::vector<std::string>> runs = {
        {},
        {"--help"},
        {"verify", "--help"},
        {"frobnicate"},
        {"verify"},
        {"--debug", "loud", "self-test"},
        {"show", "keys"},
        {"show", "running"},
        {"show", "running", "x/y"},
        {"show", "file", "bootflash:images/demo.pkg"},
        {"show", "file", "bootflash:images/missing.pkg"},
        {"show", "file", "tftp:host/demo.pkg"},
        {"--device", empty_root.path(), "show", "keys"},
        {"--device", empty_root.path(), "show", "running"},
        {"verify", "bootflash:images/demo.pkg"},
        {"verify", "bootflash:images/bad.pkg"},
        {"verify", "bootflash:images/missing.pkg"},
        {"verify", "bootflash:../../../../etc/passwd"},
        {"verify", "bootflash:images"},
        {"verify-file", device.at("signed.bin"), "--offset", "1000", "--size", "392"},
        {"verify-file", device.at("signed.bin"), device.at("data.bin"), "--offset", "1000", "--size", "392"},
        {"verify-file", device.at("data.bin")},
        {"verify-file", device.at("pipe")},
        {"verify-file", device.at("missing")},
        {"package", "show", pkg, sig},
        {"package", "verify", pkg, sig},
        {"package", "verify", pkg, device.at("data.bin")},
        {"package", "verify", device.at("missing"), sig},
        {"verify-hash", "--data", device.at("data.bin"), "--signature", "@" + device.at("data.sig")},
        {"verify-hash", "--hash", std::string(128, '0'), "--signature", "@" + device.at("data.sig")},
        {"verify-hash", "--data", "/dev/zero", "--signature", "QUJD"},
        {"self-test"},
        {"dump-envelope", device.at("bootflash/images/demo.pkg")},
        {"dump-envelope", device.at("data.bin")},
        {"dump-envelope", "/dev/zero"},
        {"help", "verify"},
        {"verify", "bootflash:images/demo.pkg", "bootflash:images/bad.pkg"},
        {"verify-file", "--jobs", "2", device.at("signed.bin"), device.at("signed.bin"), "--offset", "1000", "--size", "392"},
        {"package", "show", pkg, device.at("data.bin")},
        {"package", "verify", pkg, sig, "--consume"}, // consumes them: the last run that uses them
        {"package", "verify", pkg, sig},
    };
    for (std::vector<std::string> args : runs) {
        args.insert(args.begin(), "--json");
        std::string line;
        for (const std::string &a : args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = device.run(args);
        EXPECT_EQ("ok\n", python_check(r)) << r.out << r.err;
    }
    // A result file that cannot be written: exit 102 without an error of the tool's own.
    std::filesystem::remove(device.at("bootflash/cs_verify_rc.txt"));
    std::filesystem::create_directory(device.at("bootflash/cs_verify_rc.txt"));
    const RunResult unwritten = device.run({"--json", "verify", "bootflash:images/demo.pkg"});
    EXPECT_EQ(kOutputError, unwritten.status);
    EXPECT_EQ("ok\n", python_check(unwritten)) << unwritten.out;
}

// A file name in UTF-8 is written as UTF-8; bytes that are not UTF-8 come back exactly.
TEST(ToolJson, StringsKeepEveryByteOfAName) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const DeviceCopy device;
    struct Case {
        std::string name;
        bool utf8;
    };
    const Case cases[] = {
        {"paquet-\xc3\xa9t\xc3\xa9.bin", true},        // é
        {"\xe6\x97\xa5\xe6\x9c\xac.bin", true},         // two CJK characters
        {"\xf0\x9f\x93\xa6 box.bin", true},             // a four-byte character and a blank
        {"tab\tand \"quote\" \\.bin", true},
        {"latin1-\xe9t\xe9.bin", false},                // not UTF-8
        {"cut-\xe6\x97.bin", false},                    // a sequence cut short
        {"surrogate-\xed\xa0\x80.bin", false},          // an encoded surrogate is not UTF-8
        {"overlong-\xc0\xaf.bin", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = device.at(c.name);
        cstest::write_file(path, Bytes(600, 0x11));
        const RunResult r = device.run({"--json", "verify-file", path});
        ASSERT_NE(0, r.status);
        const bool plain = c.name.find_first_of("\t\"\\") == std::string::npos;
        if (c.utf8 && plain) {
            EXPECT_TRUE(contains(r.out, c.name)) << "written as it is";
        }
        EXPECT_EQ(!c.utf8, contains(r.out, "\\udc")) << r.out;
        const cstest::TempDir dir;
        const std::string out = dir.file("out.json");
        cstest::write_file(out, Bytes(r.out.begin(), r.out.end()));
        const RunResult back = cmdtest::run(
            "python3", {"-c",
                        "import json,sys; o=json.loads(open(sys.argv[1],encoding='utf-8').read()); "
                        "sys.stdout.write(o['path'].encode('utf-8','surrogateescape').hex())",
                        out});
        std::string expected;
        for (const char ch : path) {
            static constexpr char kDigits[] = "0123456789abcdef";
            expected += kDigits[static_cast<unsigned char>(ch) >> 4];
            expected += kDigits[static_cast<unsigned char>(ch) & 15];
        }
        EXPECT_EQ(expected, back.out) << back.err << r.out;
    }
}

} // namespace
} // namespace tooltest
