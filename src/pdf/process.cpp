#include "pdf/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "pdf/reader.h"

extern char** environ;

namespace quorvel::pdf {

namespace {

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdKill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

base::Result<pid_t> SpawnReader(const std::string& path, const std::string& arg, int input, int output,
                                bool bind_now) {
  SpawnResources r;
  int err = posix_spawn_file_actions_adddup2(&r.actions, input, STDIN_FILENO);
  if (err == 0 && output >= 0) err = posix_spawn_file_actions_adddup2(&r.actions, output, STDOUT_FILENO);
  if (err == 0 && output < 0) {
    err = posix_spawn_file_actions_addopen(&r.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) {
    err = posix_spawn_file_actions_addopen(&r.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&r.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (err == 0) err = posix_spawnattr_setsigmask(&r.attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&r.attr, &all);
  if (err == 0) err = posix_spawnattr_setflags(&r.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err != 0) return ReaderFailure("prepare reader: " + base::ErrnoCause(err));

  std::string argument = arg;
  char* argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!bind_now || std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) env.push_back(*e);
  }
  char bind_now_setting[] = "LD_BIND_NOW=1";
  if (bind_now) env.push_back(bind_now_setting);
  env.push_back(nullptr);
  pid_t pid = -1;
  err = posix_spawn(&pid, path.c_str(), &r.actions, &r.attr, argv, env.data());
  if (err != 0) return ReaderFailure("start " + std::string(kReaderName) + ": " + base::ErrnoCause(err));
  return pid;
}

}  // namespace quorvel::pdf
