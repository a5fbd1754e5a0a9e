// Child processes for the BLE bridge: start with an argument vector (never
// a shell), ask whether one has ended without reaping it, and end one.
//
// A child's standard input, when piped, is one end of a stream socket pair,
// so that writing to a child that has gone fails with an error instead of
// raising SIGPIPE. All descriptors are close-on-exec in this process. Plain
// functions; a ChildProcess is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "xrn-tnc/io_error.h"

namespace xrn {

enum class ChildStdio { Piped, Null, Inherit };

struct ChildSpec {
  std::string program;
  bool search_path = false;  // find a bare program name on PATH
  std::vector<std::string> args;  // after the program name
  std::vector<std::pair<std::string, std::string>> set_env;  // added to this process's environment
  ChildStdio in = ChildStdio::Piped;
  ChildStdio out = ChildStdio::Piped;
  ChildStdio err = ChildStdio::Piped;
};

struct ChildProcess {
  pid_t pid = -1;
  int in = -1;   // our end of its standard input, or -1
  int out = -1;  // our end of its standard output, or -1
  int err = -1;  // our end of its standard error, or -1
};

// A start failure names the program: "PATH: " and the system's text.
std::expected<ChildProcess, IoError> child_spawn(const ChildSpec& spec);

// True once the child has ended; the child is not reaped, so its id stays
// reserved until child_end or child_wait.
std::expected<bool, IoError> child_has_exited(pid_t pid);

// Blocks until the child ends and reaps it: its exit status (128 + signal
// for a child ended by a signal).
std::expected<int, IoError> child_wait(pid_t pid);

// Ends a child: closes `in` (when not -1) so a bridge can disconnect and
// leave, gives it `grace_ms` to do so, then kills it and reaps it.
void child_end(pid_t pid, int in, std::uint64_t grace_ms);

// Writes all of `bytes` to a child's standard input (blocking; no SIGPIPE).
std::expected<void, IoError> child_write_all(int fd, std::span<const std::uint8_t> bytes);

// One read of up to `buffer.size()` bytes: the count, 0 at the end.
std::expected<std::size_t, IoError> child_read(int fd, std::span<std::uint8_t> buffer);

void child_close(int fd);

// The running program's own path.
std::expected<std::string, IoError> current_program_path();

}  // namespace xrn
