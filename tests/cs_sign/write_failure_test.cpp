// SPDX-License-Identifier: Apache-2.0
// Nothing is lost when a write fails: every cs-sign command that writes or rewrites a user's file
// is run with the write failing at each step that matters (the file-size limit of the process at
// every offset where the writes change, a full file system, a signal that ends it at the worst
// moment, its input changed while it runs). It either succeeds whole, or fails leaving its input
// byte for byte as it was and no partial output, and says so.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cstest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool exited = false; // exited (with `status`) rather than ended by a signal
    int status = -1;
    int signal = 0;
    std::string output; // standard output and error together
};

// How a child run of cs-sign is set up: its file-size limit, a signal that arrives (and is held
// by the child) before it runs.
struct Conditions {
    std::optional<rlim_t> file_size_limit;
    int pending_signal = 0;
};

// Runs cs-sign with its output on a pipe, which the file-size limit does not cut short.
Outcome run_under(const std::vector<std::string> &args, const Conditions &when) {
    std::vector<std::string> words{cs_sign_path()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        if (when.file_size_limit) {
            const rlimit limit{*when.file_size_limit, *when.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (when.pending_signal != 0) {
            // Blocked and pending across exec: it is there from the first instruction on.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, when.pending_signal);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            ::raise(when.pending_signal);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
    outcome.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return outcome;
}

// The names in a folder and its subfolders, relative to it.
std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(folder, ec))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// The bytes of every regular file under a folder, by name.
std::map<std::string, Bytes> contents_of(const std::string &folder) {
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

// One command that writes a user's file, run in a folder of its own: `prepare` puts its input
// there, `args` runs it. What the folder holds after a run is either what a run without limits
// leaves, or what it held before.
struct WritingCommand {
    const char *name;
    std::function<void(const std::string &folder)> prepare;
    std::function<std::vector<std::string>(const std::string &folder)> args;
    bool in_place;    // rewrites its input; otherwise writes a new file or folder
    bool grows = true; // needs room on the file system (not so an envelope written over bytes)
    bool same_bytes = true; // two runs write the same bytes (not so a new key)
};

const std::vector<WritingCommand> &writing_commands() {
    static const std::vector<WritingCommand> commands = [] {
        const std::string key = dev_key("dev-production-1");
        // 10 bytes short of five pages: what is appended needs a page of its own.
        const Bytes data = random_bytes(5 * 4096 - 10);
        const Bytes program = read_file("/bin/true");
        const auto put = [](const std::string &folder, const std::string &name, const Bytes &bytes, mode_t mode) {
            write_file(folder + "/" + name, bytes);
            ::chmod((folder + "/" + name).c_str(), mode);
        };
        std::vector<WritingCommand> c;
        c.push_back({"sign-file in place, the envelope over the end of the file",
                     [=](const std::string &f) { put(f, "image", data, 0640); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-file", "--in", f + "/image", "--offset", "20370", "--key", key};
                     },
                     true});
        c.push_back({"sign-file in place, the envelope appended",
                     [=](const std::string &f) { put(f, "image", data, 0640); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-file", "--in", f + "/image", "--key", key};
                     },
                     true});
        c.push_back({"sign-file in place, the envelope over bytes of the file",
                     [=](const std::string &f) { put(f, "image", data, 0640); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-file", "--in", f + "/image", "--offset", "8000", "--key", key};
                     },
                     true, false});
        c.push_back({"sign-file to a new file over an old one",
                     [=](const std::string &f) {
                         put(f, "image", data, 0640);
                         put(f, "signed", Bytes(100, 7), 0600);
                     },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-file", "--in", f + "/image", "--out", f + "/signed", "--key", key};
                     },
                     false});
        c.push_back({"sign-elf in place",
                     [=](const std::string &f) { put(f, "prog", program, 0755); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-elf", "--in", f + "/prog", "--key", key};
                     },
                     true});
        c.push_back({"sign-elf to a new file",
                     [=](const std::string &f) { put(f, "prog", program, 0755); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-elf", "--in", f + "/prog", "--out", f + "/prog.signed", "--key", key};
                     },
                     false});
        c.push_back({"sign-package over its own payload",
                     [=](const std::string &f) { put(f, "app.pkg", data, 0644); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-package", "--out", f + "/app.pkg", "--payload", f + "/app.pkg", "--key", key};
                     },
                     false});
        c.push_back({"device-root",
                     [](const std::string &) {},
                     [](const std::string &f) {
                         return std::vector<std::string>{"device-root", f + "/root", "--rollover", dev_key("dev-rollover"),
                                                         "--production", dev_key("dev-production-1")};
                     },
                     false});
        // Keys, key records and key storages: made new, and with --force over the old ones.
        const std::string rollover = dev_key("dev-rollover");
        const Bytes old_key(1500, 'k'), old_public(300, 'p'), old_record(560, 'r'),
            old_storage(4090, 's'); // what is appended to it needs a page of its own
        const auto keygen = [](const std::string &f, bool force) {
            std::vector<std::string> a{"keygen", "--bits", "1024", "--out", f + "/key.pem", "--public-out", f + "/key.pub"};
            if (force) a.push_back("--force");
            return a;
        };
        c.push_back({"keygen, a key and its public key", [](const std::string &) {},
                     [=](const std::string &f) { return keygen(f, false); }, false, true, false});
        c.push_back({"keygen --force over a key and its public key",
                     [=](const std::string &f) {
                         put(f, "key.pem", old_key, 0600);
                         put(f, "key.pub", old_public, 0644);
                     },
                     [=](const std::string &f) { return keygen(f, true); }, false, true, false});
        const auto key_record = [=](const std::string &f, const std::vector<std::string> &more) {
            std::vector<std::string> a{"key-record", "--key", key, "--type", "production", "--product", "P",
                                       "--sign-with", rollover, "--out", f + "/production.rec"};
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        c.push_back({"key-record", [](const std::string &) {},
                     [=](const std::string &f) { return key_record(f, {}); }, false});
        c.push_back({"key-record --force over a record",
                     [=](const std::string &f) { put(f, "production.rec", old_record, 0640); },
                     [=](const std::string &f) { return key_record(f, {"--force"}); }, false});
        c.push_back({"key-record --append to a storage",
                     [=](const std::string &f) { put(f, "production.rec", old_storage, 0640); },
                     [=](const std::string &f) { return key_record(f, {"--append"}); }, true});
        c.push_back({"key-record --prepare over a record and its bytes to sign",
                     [=](const std::string &f) {
                         put(f, "production.rec", old_record, 0640);
                         put(f, "production.tbs", Bytes(90, 't'), 0644);
                     },
                     [=](const std::string &f) { return key_record(f, {"--force", "--prepare", f + "/production.tbs"}); },
                     false});
        const auto key_storage = [=](const std::string &f, const std::vector<std::string> &more) {
            std::vector<std::string> a{"key-storage", "--out", f + "/keys.bin", f + "/a.rec", f + "/b.rec", "--size", "9000"};
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        const auto records = [=](const std::string &f) {
            put(f, "a.rec", random_bytes(560, 1), 0644);
            put(f, "b.rec", random_bytes(560, 2), 0644);
        };
        c.push_back({"key-storage, as C source", records,
                     [=](const std::string &f) { return key_storage(f, {"--format", "c-array"}); }, false});
        c.push_back({"key-storage --force over a storage",
                     [=](const std::string &f) {
                         records(f);
                         put(f, "keys.bin", old_storage, 0600);
                     },
                     [=](const std::string &f) { return key_storage(f, {"--force"}); }, false});
        // The other files a command writes whole, over old ones.
        c.push_back({"envelope over an old one",
                     [=](const std::string &f) { put(f, "fixture.env", Bytes(100, 'e'), 0644); },
                     [](const std::string &f) {
                         return std::vector<std::string>{"envelope", "--out", f + "/fixture.env", "--with-second",
                                                         "--key-id", "7"};
                     },
                     false});
        c.push_back({"ldwm-envelope",
                     [](const std::string &) {},
                     [](const std::string &f) {
                         return std::vector<std::string>{"ldwm-envelope", "--out", f + "/rommon.env", "--ldwm-signature-size", "6000"};
                     },
                     false});
        c.push_back({"sign-hash --out over an old signature",
                     [=](const std::string &f) { put(f, "hash.sig", Bytes(10, 'x'), 0644); },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-hash", "--hash", std::string(128, 'a'), "--key", key, "--out", f + "/hash.sig"};
                     },
                     false});
        c.push_back({"sign-file --prepare over an old output and its bytes to sign",
                     [=](const std::string &f) {
                         put(f, "image", data, 0640);
                         put(f, "signed", Bytes(100, 7), 0600);
                         put(f, "image.tbs", Bytes(90, 't'), 0644);
                     },
                     [=](const std::string &f) {
                         return std::vector<std::string>{"sign-file", "--in", f + "/image", "--out", f + "/signed",
                                                         "--key", key, "--prepare", f + "/image.tbs"};
                     },
                     false});
        // attach, in place and to a new file, into a file prepared for it.
        const auto prepared = [=](const std::string &f) {
            put(f, "image", data, 0640);
            cs_sign_ok({"sign-file", "--in", f + "/image", "--key", key, "--prepare", f + "/image.tbs"});
            put(f, "image.sig", sign_raw(key, read_file(f + "/image.tbs")), 0644);
        };
        const auto attach = [=](const std::string &f) {
            return std::vector<std::string>{"attach", "--in", f + "/image", "--signature", f + "/image.sig",
                                            "--public-key", key, "--tbs", f + "/image.tbs"};
        };
        c.push_back({"attach in place", prepared, attach, true, false});
        c.push_back({"attach to a new file over an old one",
                     [=](const std::string &f) {
                         prepared(f);
                         put(f, "signed", Bytes(100, 7), 0600);
                     },
                     [=](const std::string &f) {
                         auto a = attach(f);
                         a.insert(a.end(), {"--out", f + "/signed"});
                         return a;
                     },
                     false});
        return c;
    }();
    return commands;
}

// What a command leaves when it succeeds, from a run without limits.
struct Reference {
    std::map<std::string, Bytes> before;
    std::map<std::string, Bytes> after;
    uint64_t largest_after = 0; // the largest file it writes
};

Reference reference_of(const WritingCommand &c) {
    TempDir dir;
    c.prepare(dir.path());
    Reference r;
    r.before = contents_of(dir.path());
    const Outcome o = run_under(c.args(dir.path()), {});
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.output;
    r.after = contents_of(dir.path());
    for (const auto &[name, bytes] : r.after)
        if (r.before.count(name) == 0 || r.before.at(name) != bytes) r.largest_after = std::max<uint64_t>(r.largest_after, bytes.size());
    return r;
}

// A failed run left the folder as it was before and said so; a successful one left it as the
// reference run did.
void expect_whole_or_untouched(const WritingCommand &c, const Reference &r, const std::string &folder,
                               const Outcome &o) {
    const auto now = contents_of(folder);
    if (o.exited && o.status == 0) {
        if (c.same_bytes) {
            EXPECT_EQ(now, r.after) << "succeeded, yet not whole: " << o.output;
        } else {
            // New bytes every run: every file the reference run wrote, each of them new.
            ASSERT_EQ(now.size(), r.after.size()) << o.output;
            for (const auto &[name, bytes] : r.after) {
                ASSERT_EQ(now.count(name), 1u) << name;
                if (r.before.count(name) != 0) {
                    EXPECT_NE(now.at(name), r.before.at(name)) << name << " not replaced";
                }
            }
        }
        return;
    }
    EXPECT_EQ(now, r.before) << "failed (" << o.status << ", signal " << o.signal << "), and changed files: " << o.output;
    EXPECT_EQ(names_in(folder).size(), r.before.size()) << "no partial output: " << o.output;
    if (c.in_place) {
        EXPECT_NE(o.output.find("was left as it was"), std::string::npos) << o.output;
    } else {
        EXPECT_TRUE(o.output.find("was left as it was") != std::string::npos ||
                    o.output.find("nothing was written") != std::string::npos)
            << o.output;
    }
}

// The file-size limit at every offset where the writes of a command change: nothing, at the
// old end of the input, around the places it writes, one byte short of the largest file.
TEST(WriteFailure, FileSizeLimitAtEveryStep) {
    for (const WritingCommand &c : writing_commands()) {
        SCOPED_TRACE(c.name);
        const Reference r = reference_of(c);
        std::set<rlim_t> limits{0, 1, 511, 512, 8000, 8001, 20370, 20371};
        for (const auto &[name, bytes] : r.before) limits.insert({bytes.size() - 1, bytes.size(), bytes.size() + 1});
        for (const rlim_t less : {1, 2, 100, 700}) limits.insert(r.largest_after - less);
        unsigned failed = 0;
        for (const rlim_t limit : limits) {
            if (limit >= r.largest_after) continue;
            SCOPED_TRACE("limit " + std::to_string(limit));
            TempDir dir;
            c.prepare(dir.path());
            const Outcome o = run_under(c.args(dir.path()), {limit});
            failed += o.status != 0;
            expect_whole_or_untouched(c, r, dir.path(), o);
        }
        EXPECT_GT(failed, 0u) << "some limit must make the command fail";
    }
}

// A small file system that is full at every page the writes need: tmpfs, mounted for the test
// (root only; elsewhere the test is skipped).
TEST(WriteFailure, FullFileSystemAtEveryPage) {
    TempDir dir;
    const std::string mount_point = dir.path() + "/small";
    fs::create_directories(mount_point);
    if (::geteuid() != 0 || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const WritingCommand &c : writing_commands()) {
        SCOPED_TRACE(c.name);
        const Reference r = reference_of(c);
        unsigned failed = 0;
        for (long free_pages = 0; free_pages <= 6; ++free_pages) {
            SCOPED_TRACE("free pages " + std::to_string(free_pages));
            const std::string folder = mount_point + "/work";
            fs::remove_all(folder);
            fs::create_directories(folder);
            c.prepare(folder);
            // Fill what is left but free_pages pages.
            struct statvfs st{};
            ASSERT_EQ(::statvfs(mount_point.c_str(), &st), 0);
            const uint64_t available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            const uint64_t keep = static_cast<uint64_t>(free_pages * page);
            if (available > keep) write_file(mount_point + "/filler", Bytes(available - keep, 0));
            const Outcome o = run_under(c.args(folder), {});
            failed += o.status != 0;
            expect_whole_or_untouched(c, r, folder, o);
            fs::remove(mount_point + "/filler");
        }
        if (c.grows) {
            EXPECT_GT(failed, 0u) << "a full file system must make the command fail";
        }
    }
}

// A signal that ends the process, arriving while it writes: held until the writes are done, it
// is then answered by putting everything back. (Sent before the command runs and held by it,
// it is there at every step of the writes.)
TEST(WriteFailure, SignalWhileWritingInPlaceOrTheDeviceRoot) {
    for (const WritingCommand &c : writing_commands()) {
        if (!c.in_place && std::string(c.name) != "device-root") continue;
        SCOPED_TRACE(c.name);
        const Reference r = reference_of(c);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(sig);
            TempDir dir;
            c.prepare(dir.path());
            const Outcome o = run_under(c.args(dir.path()), {std::nullopt, sig});
            EXPECT_EQ(o.signal, sig) << o.output;
            EXPECT_NE(o.output.find("interrupted by signal " + std::to_string(sig)), std::string::npos) << o.output;
            EXPECT_NE(o.output.find("was left as it was"), std::string::npos) << o.output;
            EXPECT_EQ(contents_of(dir.path()), r.before);
            EXPECT_EQ(names_in(dir.path()).size(), r.before.size());
        }
    }
}

// A signal that ends the process while it writes a new file removes that file: the target is
// as it was. The signal is sent once the new file is there, while the input is still hashed.
TEST(WriteFailure, SignalWhileWritingANewFileLeavesNoPartialFile) {
    TempDir dir;
    const Bytes old_target(100, 7);
    write_file(dir.file("big"), random_bytes(64u << 20));
    for (int round = 0; round < 3; ++round) {
        write_file(dir.file("signed"), old_target);
        std::atomic<bool> stop{false};
        std::atomic<bool> sent{false};
        std::atomic<pid_t> child{-1};
        std::thread watcher([&] {
            // Wait for the new file beside the target, then end the signer.
            for (int i = 0; i < 20000 && !stop; ++i) {
                for (const auto &name : names_in(dir.path()))
                    if (name.starts_with(".signed.") && child > 0) {
                        ::kill(child, SIGTERM);
                        sent = true;
                        return;
                    }
                ::usleep(100);
            }
        });
        std::vector<std::string> words{cs_sign_path(), "sign-file", "--in", dir.file("big"), "--out",
                                       dir.file("signed"), "--key", dev_key("dev-production-1")};
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int wstatus = 0;
        while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
        }
        stop = true;
        watcher.join();
        const std::set<std::string> names = names_in(dir.path());
        EXPECT_EQ(names, (std::set<std::string>{"big", "signed"})) << "no new file is left";
        if (WIFSIGNALED(wstatus)) {
            // Killed while writing: the old target. (Killed after its rename, it would be whole.)
            EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
            const Bytes target = read_file(dir.file("signed"));
            EXPECT_TRUE(target == old_target || target.size() > (64u << 20)) << target.size();
        } else {
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 && !sent) << "finished before the signal";
        }
    }
}

// The input changed by another process while it is signed, in size (appended to) or in content
// (rewritten in place): the signer writes nothing, and says so.
TEST(WriteFailure, InputChangedWhileItIsSigned) {
    const Bytes data = random_bytes(4u << 20);
    struct Case {
        const char *what;
        bool grow;
        bool in_place;
    };
    for (const Case c : {Case{"appended to, in place", true, true}, Case{"rewritten, in place", false, true},
                         Case{"appended to, to a new file", true, false}, Case{"rewritten, to a new file", false, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = dir.file("image");
        write_file(input, data);
        std::atomic<bool> stop{false};
        uint64_t appended = 0;
        std::thread changer([&] {
            const int fd = ::open(input.c_str(), O_WRONLY | (c.grow ? O_APPEND : 0));
            uint8_t byte = 0;
            while (!stop) {
                const ssize_t n = c.grow ? ::write(fd, "z", 1) : ::pwrite(fd, &byte, 1, 0);
                if (c.grow && n == 1) ++appended;
                byte ^= 0xFF;
                ::usleep(200);
            }
            if (!c.grow) ::pwrite(fd, data.data(), 1, 0); // the first byte as it was
            ::close(fd);
        });
        ::usleep(2000);
        std::vector<std::string> args{"sign-file", "--in", input, "--key", dev_key("dev-production-1")};
        if (!c.in_place) args.insert(args.end(), {"--out", dir.file("signed")});
        const Outcome o = run_under(args, {});
        stop = true;
        changer.join();
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find("changed while it was being signed"), std::string::npos) << o.output;
        Bytes expected = data;
        expected.insert(expected.end(), static_cast<size_t>(appended), 'z');
        EXPECT_EQ(read_file(input), expected) << "only the other process's changes";
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"image"});
    }
}

} // namespace
} // namespace cstest
