// Runs a command once and prints its wall, user and system seconds and its
// peak resident memory:  measure DIR OUT -- COMMAND ARGS...
// DIR is where it runs ("-": here), OUT where its standard output goes.
//
// A small launcher of its own, because a child forked from a large process
// (the Python driver) starts with that process's resident memory, and its
// peak would count it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: measure DIR OUT -- COMMAND ARGS...\n");
    return 2;
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 2;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    if ((std::strcmp(argv[1], "-") != 0 && chdir(argv[1]) != 0) ||
        dup2(out, 1) < 0) {
      _exit(127);
    }
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::printf("%d %.6f %.6f %.6f %ld\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
              (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
              usage.ru_maxrss);
  return 0;
}
