// Runs a command once and prints its exit status, wall, user and system
// seconds and its peak resident memory in KiB:
//
//   measure [-t SECONDS] DIR OUT -- COMMAND ARGS...
//
// DIR is where it runs ("-": here), OUT where its standard output goes
// (opened before the clock starts); its standard input is /dev/null. With
// -t, a command still running after SECONDS gets SIGTERM, and SIGKILL 10
// seconds later; the status printed is then "timeout".
//
// The command runs in a process group of its own, and the signals go to the
// group: a command that is a shell running a tool and then mv (the peers'
// runs in place) is stopped whole, not the shell alone with the tool left
// running. SIGINT, SIGTERM and SIGHUP sent to measure are passed on to the
// group the same way, since a ^C at the terminal no longer reaches it. The
// times and the peak are the command's and those of the processes it
// waited for (a shell's children).
//
// A small launcher of its own, because a child forked from a large process
// (the Python driver) starts with that process's resident memory, and its
// peak would count it.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_group = 0;
volatile sig_atomic_t g_alarms = 0;

void OnAlarm(int) {
  // The first alarm asks the command to stop, the second one makes it.
  kill(-static_cast<pid_t>(g_group), g_alarms == 0 ? SIGTERM : SIGKILL);
  g_alarms = g_alarms + 1;
  alarm(10);
}

void PassOn(int signal) { kill(-static_cast<pid_t>(g_group), signal); }

// The command, in a process group of its own, in `dir`, with `out` and
// `in` as its standard output and input; the signals in `before` as
// measure had them.
pid_t Launch(const char* dir, int out, int in, char** command,
             const sigset_t& before) {
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (setpgid(0, 0) != 0 || (std::strcmp(dir, "-") != 0 && chdir(dir) != 0) ||
        dup2(out, 1) < 0 || dup2(in, 0) < 0) {
      _exit(127);
    }
    execvp(command[0], command);
    _exit(127);
  }
  return pid;
}

// Sends the signals measure gets on to the command's group, and with a
// timeout stops the group once it is up.
void WatchGroup(pid_t pid, unsigned timeout) {
  // Both sides set the group, so that it exists before either goes on.
  setpgid(pid, 0);
  g_group = pid;
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  action.sa_handler = PassOn;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  if (timeout > 0) {
    action.sa_handler = OnAlarm;
    sigaction(SIGALRM, &action, nullptr);
    alarm(timeout);
  }
}

// The line measure prints: the status, the seconds and the peak.
void Report(int status, const timespec& start, const timespec& end,
            const rusage& usage) {
  char code[16];
  if (g_alarms > 0) {
    std::snprintf(code, sizeof code, "timeout");
  } else {
    std::snprintf(
        code, sizeof code, "%d",
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  std::printf("%s %.6f %.6f %.6f %ld\n", code,
              (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
              usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeout = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    timeout = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    first = 3;
  }
  if (argc < first + 4 || std::strcmp(argv[first + 2], "--") != 0) {
    std::fprintf(stderr,
                 "usage: measure [-t SECONDS] DIR OUT -- COMMAND ARGS...\n");
    return 2;
  }
  const char* dir = argv[first];
  const int out = open(argv[first + 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[first + 1]);
    return 2;
  }
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0) {
    std::perror("/dev/null");
    return 2;
  }
  char** command = argv + first + 3;
  // Held until the handlers know the group, so that a signal in between
  // is passed on, not lost or sent to a group of 0 (measure's own).
  sigset_t passed, before;
  sigemptyset(&passed);
  for (int signal : {SIGALRM, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&passed, signal);
  sigprocmask(SIG_BLOCK, &passed, &before);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = Launch(dir, out, in, command, before);
  if (pid < 0) return 2;
  WatchGroup(pid, timeout);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  alarm(0);
  // What the command left behind in its group (a tool whose shell was
  // stopped first) must not outlive the run and write on.
  if (g_alarms > 0) kill(-pid, SIGKILL);
  Report(status, start, end, usage);
  return 0;
}
