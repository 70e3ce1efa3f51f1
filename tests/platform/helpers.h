// Helpers for the platform tests: a scratch directory and a child process
// whose standard input is a pipe or a pseudo-terminal fed by the test.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ptest {

// A fresh directory under /tmp, removed with its contents at the end.
struct scratch {
  std::string path;
  scratch() {
    char tmpl[] = "/tmp/orphpf.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
  void file(const std::string& rel, const std::string& bytes = "") const {
    FILE* f = fopen((*this / rel).c_str(), "wb");
    if (!f) throw std::runtime_error("create " + rel);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void dir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
};

inline std::string slurp(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline void write_str(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t r = ::write(fd, s.data() + done, s.size() - done);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

// Reads from fd until `want` has been seen or timeout_ms passed; returns
// everything read.
inline std::string read_until(int fd, const std::string& want, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(want) == std::string::npos || want.empty()) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Runs fn in a child process and waits for it to end with status 0: the
// change comes from another program, as on a BBS with several nodes.
inline void in_other_process(const std::function<void()>& fn) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

inline void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A forked child running `body`. Its fd 0 is the read end of a pipe, or
// the slave of a pseudo-terminal that is its controlling terminal (then fd
// 1 is the slave as well). The test talks to it through `feed` (the pipe's
// write end or the terminal's master side). The child's stderr, and its
// stdout in pipe mode, go to a capture pipe. body's return text comes back
// as `result`.
class child {
 public:
  enum kind { pipe_input, terminal };

  child(kind k, std::function<std::string(int ready_fd)> body) {
    int res[2], out[2], ready[2], in[2] = {-1, -1};
    if (::pipe(res) || ::pipe(out) || ::pipe(ready)) throw std::runtime_error("pipe");
    std::string slave;
    if (k == pipe_input) {
      if (::pipe(in)) throw std::runtime_error("pipe");
    } else {
      feed = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (feed < 0 || ::grantpt(feed) || ::unlockpt(feed)) throw std::runtime_error("pty");
      slave = ::ptsname(feed);
    }
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::close(res[0]);
      ::close(out[0]);
      ::close(ready[0]);
      if (k == pipe_input) {
        ::close(in[1]);
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::dup2(out[1], 1);
      } else {
        ::close(feed);
        ::setsid();
        int s = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        ::dup2(s, 0);
        ::dup2(s, 1);
        if (s > 1) ::close(s);
      }
      ::dup2(out[1], 2);
      ::close(out[1]);
      std::string r = body(ready[1]);
      write_str(res[1], r);
      _exit(0);
    }
    ::close(res[1]);
    ::close(out[1]);
    ::close(ready[1]);
    res_fd_ = res[0];
    out_fd_ = out[0];
    ready_fd_ = ready[0];
    if (k == pipe_input) {
      ::close(in[0]);
      feed = in[1];
    }
  }

  ~child() {
    close_feed();
    if (pid > 0 && !reaped_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (int fd : {res_fd_, out_fd_, ready_fd_})
      if (fd >= 0) ::close(fd);
  }

  // Waits until the child's body has written a byte to its ready_fd.
  bool wait_ready(int timeout_ms = 5000) const {
    pollfd p{ready_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::read(ready_fd_, &c, 1) == 1;
  }

  void close_feed() {
    if (feed >= 0) ::close(feed);
    feed = -1;
  }

  // Waits for the child to end (killing it after timeout_ms); collects the
  // body's result and the captured output. A pty master stays open until
  // then, so that the child never sees a hang-up it did not ask for.
  void finish(int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      sleep_for_ms(5);
    }
    reaped_ = true;
    result = read_until(res_fd_, "\x01never", 200);
    out = read_until(out_fd_, "\x01never", 200);
  }

  pid_t pid = -1;
  int feed = -1;
  int status = 0;
  std::string result;
  std::string out;

 private:
  int res_fd_ = -1, out_fd_ = -1, ready_fd_ = -1;
  bool reaped_ = false;
};

inline void signal_ready(int ready_fd) { write_str(ready_fd, "r"); }

}  // namespace ptest
