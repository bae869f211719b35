// SPDX-License-Identifier: Apache-2.0
#include "signing_helper.hpp"

#include "errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cssign {

namespace {

// More than any RSA signature: a helper that writes this much is not returning one.
constexpr size_t kMaxAnswer = 16384;

// Splits at whitespace only, so quotes stay part of the words. A blank command throws here, which
// guarantees that argv_[0], the program to run, exists in HelperSigner.
std::vector<std::string> split_words(const std::string &command) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) throw UsageError("--signing-helper: the command is empty");
    return words;
}

// Starts a new helper process for each signature and keeps no process or pipe between calls.
// ready() is inherited and does nothing, so a program that cannot be run shows only at the first
// sign().
class HelperSigner : public ExternalSigner {
public:
    HelperSigner(std::vector<std::string> argv, std::chrono::milliseconds timeout)
        : argv_(std::move(argv)), timeout_(timeout) {}

    Bytes sign(const Bytes &payload) override {
        int in[2], out[2];
        // With O_CLOEXEC the helper keeps just the copies dup2 puts on its standard input and
        // output. Otherwise it would hold the write end of its own input and never see end of
        // file.
        if (::pipe2(in, O_CLOEXEC) != 0) fail_errno();
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            fail_errno();
        }
        int exec_failed[2];
        if (::pipe2(exec_failed, O_CLOEXEC) != 0) {
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            fail_errno();
        }
        // The pointers refer into argv_, and execvp needs the closing null. Building the array
        // before the fork spares the child any allocation.
        std::vector<char *> argv;
        for (auto &a : argv_) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) fail_errno();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execvp(argv[0], argv.data());
            // Saved first because the write may change errno.
            const int err = errno;
            ssize_t ignored = ::write(exec_failed[1], &err, sizeof err);
            (void)ignored;
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        ::close(in[0]);
        ::close(out[1]);
        // The pipe closes at a successful exec; a failed one sends its errno.
        ::close(exec_failed[1]);
        int err = 0;
        ssize_t got = 0;
        while ((got = ::read(exec_failed[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        ::close(exec_failed[0]);
        // Zero bytes mean that the exec succeeded; a whole int is the child's errno. The child is
        // reaped before the throw so that no zombie remains.
        if (got == sizeof err) {
            ::close(in[1]);
            ::close(out[0]);
            ::waitpid(pid, nullptr, 0);
            throw Failure("cannot run the signing helper '" + argv_[0] + "': " + std::strerror(err));
        }
        // One deadline covers the exchange and the wait for exit.
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        Bytes answer;
        size_t written = 0;
        // A descriptor of -1 marks an end already closed. The writing end is non-blocking so that
        // a full pipe cannot keep this loop from reading the answer or noticing the deadline.
        int to_helper = in[1], from_helper = out[0];
        ::fcntl(to_helper, F_SETFL, O_NONBLOCK);
        bool timed_out = false, too_long = false;
        // Writing to a helper that has gone must not end cs-sign with SIGPIPE.
        struct sigaction ignore{}, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        while (from_helper >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            pollfd fds[2] = {{from_helper, POLLIN, 0}, {to_helper, POLLOUT, 0}};
            // Once the payload is sent only the first entry is polled. A poll that runs out
            // returns 0, and the next pass finds the deadline reached.
            const int n = ::poll(fds, to_helper >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (to_helper >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                const ssize_t w = ::write(to_helper, payload.data() + written, payload.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A helper that closed its input early is no error here: the rest of the payload
                // is dropped and its answer is still read.
                if (w < 0 && errno != EAGAIN) written = payload.size();
                if (written == payload.size()) {
                    ::close(to_helper);
                    // Closing the pipe gives the helper its end of input. An empty payload gets
                    // here too, after a write of 0 bytes.
                    to_helper = -1;
                }
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t buf[4096];
                const ssize_t r = ::read(from_helper, buf, sizeof buf);
                if (r > 0) {
                    answer.insert(answer.end(), buf, buf + r);
                    // Exactly 16384 bytes still pass. Checking after each read of up to 4096 bytes
                    // keeps the answer from growing past 20480.
                    if (answer.size() > kMaxAnswer) {
                        too_long = true;
                        break;
                    }
                } else if (r == 0 || errno != EINTR) {
                    ::close(from_helper);
                    from_helper = -1;
                }
            }
        }
        ::sigaction(SIGPIPE, &previous, nullptr);
        if (to_helper >= 0) ::close(to_helper);
        if (from_helper >= 0) ::close(from_helper);
        int status = 0;
        pid_t done = 0;
        // End of output does not mean the process has ended, so its exit is polled every 2 ms
        // until the same deadline.
        while (!timed_out && !too_long && (done = ::waitpid(pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(2000);
        }
        // The negative pid reaches the helper's whole process group, including children it started
        // there. The blocking waitpid then reaps the killed helper.
        if (timed_out || too_long || done <= 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string name = "the signing helper '" + argv_[0] + "'";
        // Tested before the status, since a helper stopped here would otherwise be reported as
        // killed by a signal.
        if (timed_out)
            throw Failure(name + " did not answer within " + std::to_string(timeout_.count() / 1000) +
                          " s (--signing-helper-timeout); it was stopped");
        if (too_long) throw Failure(name + " wrote more than " + std::to_string(kMaxAnswer) + " bytes: no signature");
        if (WIFSIGNALED(status)) throw Failure(name + " was killed by signal " + std::to_string(WTERMSIG(status)));
        // Output from a helper that exits with a nonzero status is discarded, however complete it
        // looks.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw Failure(name + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
        // Returned as written, with no check of length or content here; it may be empty.
        return answer;
    }

    [[nodiscard]] const std::string &name() const { return argv_[0]; }

private:
    [[noreturn]] static void fail_errno() {
        throw Failure(std::string("cannot start the signing helper: ") + std::strerror(errno));
    }
    std::vector<std::string> argv_;
    std::chrono::milliseconds timeout_;
};

} // namespace

std::shared_ptr<ExternalSigner> make_helper_signer(const std::string &command, const std::string &public_key,
                                                   unsigned bits, std::chrono::milliseconds timeout) {
    // The key path is added after the split, so blanks in it do no harm. "helper -s 2" with 2048
    // bits and "my key.pem" gives: helper, -s, 2, SHA512_RSA2048, my key.pem.
    std::vector<std::string> argv = split_words(command);
    argv.push_back("SHA512_RSA" + std::to_string(bits));
    argv.push_back(public_key);
    return std::make_shared<HelperSigner>(std::move(argv), timeout);
}

} // namespace cssign
