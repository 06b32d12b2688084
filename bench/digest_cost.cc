// The CPU time of Digest::Add, which a run pays for every byte it reads from
// the list, on bytes in memory: a 100 MB stream given in pieces of
// BLOCK_SIZE, as the list filter gives it. Two sources:
//
// - memory: 100 MB of distinct bytes, each read once, as a read of a list
//   from the page cache brings them from memory;
// - cache: one piece of BLOCK_SIZE bytes given again and again, as the
//   filter digests each block right after read() has copied it in.
//
//     digest_cost [ROUNDS]
//
// Prints, for each source, the least and the median over ROUNDS rounds
// (default 9) in milliseconds per 100 MB, each round with a fresh digest.
// The CMake build puts one program per deliverable in BUILD/bench/:
// digest_cost_krvl86 and digest_cost_krvl286. See NOTES.md for the figures.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "text/digest.h"
#include "text/text_stream.h"

namespace {

constexpr std::size_t kStreamSize = 100'000'000;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Bytes that no digest can shortcut: a splitmix64 stream.
std::vector<char> Bytes(std::size_t size) {
  std::vector<char> bytes(size);
  std::uint64_t state = 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    bytes[i] = static_cast<char>(z >> (8 * (i % 8)));
  }
  return bytes;
}

// The milliseconds of one digest of kStreamSize bytes, taken BLOCK_SIZE at
// a time from `source` (of `size` bytes, a multiple of BLOCK_SIZE, read
// round and round).
double TimeOnce(const std::vector<char>& source) {
  korvelan::Digest digest;
  const double start = CpuSeconds();
  std::size_t at = 0;
  for (std::size_t done = 0; done < kStreamSize;) {
    const std::size_t piece =
        std::min<std::size_t>(korvelan::BLOCK_SIZE, kStreamSize - done);
    digest.Add(source.data() + at, piece);
    done += piece;
    at = (at + piece) % source.size();
  }
  const double elapsed = CpuSeconds() - start;
  if (digest.size() != static_cast<std::int64_t>(kStreamSize)) std::abort();
  return elapsed * 1e3;
}

void Report(const char* name, const std::vector<char>& source, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    times.push_back(TimeOnce(source));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-6s min %.2f median %.2f ms per 100 MB\n", name, times.front(),
              times[times.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: digest_cost [ROUNDS]\n");
    return 2;
  }
  Report("memory", Bytes(kStreamSize), rounds);
  Report("cache", Bytes(korvelan::BLOCK_SIZE), rounds);
  return 0;
}
