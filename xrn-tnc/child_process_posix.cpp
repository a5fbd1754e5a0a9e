// posix_spawn with file actions for the three streams; waitid(WNOWAIT) for
// the liveness question so that a later kill can never hit a reused id.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "xrn-tnc/child_process.h"

extern char** environ;

namespace xrn {
namespace {

struct Fds {
  int ours = -1;
  int theirs = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::expected<Fds, IoError> make_stream(ChildStdio kind, bool input) {
  Fds fds;
  if (kind != ChildStdio::Piped) return fds;
  int pair[2];
  if (input) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return std::unexpected(io_error_from_errno(errno));
    }
    // The child only reads its end; we only write ours.
    ::shutdown(pair[0], SHUT_RD);
    ::shutdown(pair[1], SHUT_WR);
    fds.ours = pair[0];
    fds.theirs = pair[1];
  } else {
    if (::pipe2(pair, O_CLOEXEC) != 0) return std::unexpected(io_error_from_errno(errno));
    fds.ours = pair[0];
    fds.theirs = pair[1];
  }
  return fds;
}

}  // namespace

std::expected<ChildProcess, IoError> child_spawn(const ChildSpec& spec) {
  auto in = make_stream(spec.in, true);
  if (!in) return std::unexpected(in.error());
  auto out = make_stream(spec.out, false);
  if (!out) {
    close_fd(in->ours), close_fd(in->theirs);
    return std::unexpected(out.error());
  }
  auto err = make_stream(spec.err, false);
  if (!err) {
    close_fd(in->ours), close_fd(in->theirs), close_fd(out->ours), close_fd(out->theirs);
    return std::unexpected(err.error());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto wire = [&](ChildStdio kind, const Fds& fds, int target, int flags) {
    if (kind == ChildStdio::Piped) {
      posix_spawn_file_actions_adddup2(&actions, fds.theirs, target);
    } else if (kind == ChildStdio::Null) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  };
  wire(spec.in, *in, 0, O_RDONLY);
  wire(spec.out, *out, 1, O_WRONLY);
  wire(spec.err, *err, 2, O_WRONLY);

  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : spec.set_env) {
      if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') replaced = true;
    }
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [key, value] : spec.set_env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(spec.program);
  for (const std::string& a : spec.args) argv_strings.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int r = spec.search_path
                    ? posix_spawnp(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data())
                    : posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in->theirs);
  close_fd(out->theirs);
  close_fd(err->theirs);
  if (r != 0) {
    close_fd(in->ours), close_fd(out->ours), close_fd(err->ours);
    // The path names which program is missing or refused (an installed
    // copy without its bridge, say), not only why.
    IoError error = io_error_from_errno(r);
    error.text = spec.program + ": " + error.text;
    return std::unexpected(std::move(error));
  }
  return ChildProcess{pid, in->ours, out->ours, err->ours};
}

std::expected<bool, IoError> child_has_exited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
  return info.si_pid != 0;
}

std::expected<int, IoError> child_wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void child_end(pid_t pid, int in, std::uint64_t grace_ms) {
  if (in >= 0) ::close(in);
  if (pid <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (std::chrono::steady_clock::now() < until) {
    auto ended = child_has_exited(pid);
    if (!ended || *ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Killing one that has ended already fails harmlessly: it is not reaped yet.
  ::kill(pid, SIGKILL);
  (void)child_wait(pid);
}

std::expected<void, IoError> child_write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) return std::unexpected(io_error(IoErrorKind::WriteZero));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, IoError> child_read(int fd, std::span<std::uint8_t> buffer) {
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
}

void child_close(int fd) {
  if (fd >= 0) ::close(fd);
}

std::expected<std::string, IoError> current_program_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(io_error_from_errno(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace xrn
