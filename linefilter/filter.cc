#include "filter.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan.h"

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace korvelan {
namespace {

// Whether every CR in text[0, size) stands just before an LF and every LF
// just after a CR. Reads nothing outside text[0, size).
bool IsPureCrLf(const char* text, std::size_t size) {
  if (size == 0) return true;
  if (text[0] == LF || text[size - 1] == CR) return false;
  // Pair i is text[i] and text[i + 1], for i < size - 1.
  const std::size_t pairs = size - 1;
  std::size_t i = 0;
#if defined(__AVX2__)
  const __m256i cr = _mm256_set1_epi8(CR);
  const __m256i lf = _mm256_set1_epi8(LF);
  for (; i + 32 <= pairs; i += 32) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 1));
    const __m256i odd =
        _mm256_xor_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, lf));
    if (!_mm256_testz_si256(odd, odd)) return false;
  }
#elif defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(CR);
  const __m128i lf = _mm_set1_epi8(LF);
  for (; i + 16 <= pairs; i += 16) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
    const __m128i odd =
        _mm_xor_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, lf));
    if (_mm_movemask_epi8(odd) != 0) return false;
  }
#endif
  for (; i < pairs; ++i) {
    if ((text[i] == CR) != (text[i + 1] == LF)) return false;
  }
  return true;
}

// Removes every CR from text[0, size); returns the new size.
std::size_t DropCrs(char* text, std::size_t size) {
  char* out = static_cast<char*>(std::memchr(text, CR, size));
  if (out == nullptr) return size;
  const char* in = out;
  const char* end = text + size;
  while (in != end) {
    if (*in == CR) {
      ++in;
      continue;
    }
    const char* next = static_cast<const char*>(std::memchr(in, CR, end - in));
    if (next == nullptr) next = end;
    std::memmove(out, in, next - in);
    out += next - in;
    in = next;
  }
  return out - text;
}

// The position just behind the last LF in text[from, to), or `from`.
// Lines can be long, so this looks at a vector of bytes at a time.
std::size_t AfterLastLf(const char* text, std::size_t from, std::size_t to) {
#if defined(__AVX2__)
  const __m256i lf = _mm256_set1_epi8(LF);
  for (; to - from >= 32; to -= 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + to - 32));
    const auto found = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
    if (found != 0) return to - 32 + (32 - __builtin_clz(found));
  }
#elif defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(LF);
  for (; to - from >= 16; to -= 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + to - 16));
    const auto found = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (found != 0) return to - 16 + (32 - __builtin_clz(found));
  }
#endif
  while (to > from && text[to - 1] != LF) --to;
  return to;
}

// The position just behind the first LF in text[from, to), or `to`.
std::size_t AfterFirstLf(const char* text, std::size_t from, std::size_t to) {
  const void* lf = std::memchr(text + from, LF, to - from);
  return lf ? static_cast<const char*>(lf) - text + 1 : to;
}

class ListFilter {
 public:
  ListFilter(Host& host, int fd, const TargetTable& targets, TextWriter& out)
      : host_(host),
        fd_(fd),
        scanner_(targets),
        out_(out),
        keep_(targets.longest() > 0 ? targets.longest() - 1 : 0) {}

  FilterStatus Run();

 private:
  // Filters the complete lines in buffer_[0, stop): the region.
  bool FilterRegion(std::size_t stop);
  // Writes out the part in hand of a line longer than a block.
  bool Spill();
  // Removes the CRs of buffer_[from, to) unless they are all part of CR LF
  // pairs; moves what follows to match. Returns the new `to`.
  std::size_t Settle(std::size_t from, std::size_t to);
  bool Emit(std::size_t from, std::size_t to) {
    if (from >= to) return true;
    const std::string_view bytes(buffer_.data() + from, to - from);
    return pure_ ? out_.WriteRaw(bytes) : out_.Write(bytes);
  }
  FilterStatus CopyRest(std::size_t from);

  Host& host_;
  int fd_;
  TargetScanner scanner_;
  TextWriter& out_;
  const std::size_t keep_;
  // buffer_[0, context_) holds the last bytes of a spilled line's text: they
  // are written already and only searched again. buffer_[context_, end_)
  // holds raw bytes not yet filtered.
  std::size_t context_ = 0;
  std::size_t end_ = 0;
  bool spilled_ = false;   // the line in hand began before buffer_[0]
  bool dropping_ = false;  // the line in hand holds a target
  bool pure_ = true;       // the region in hand is pure (see filter.h)
  std::array<char, 2 * BLOCK_SIZE + SCAN_SLACK> buffer_{};
};

std::size_t ListFilter::Settle(std::size_t from, std::size_t to) {
  pure_ = IsPureCrLf(buffer_.data() + from, to - from);
  if (pure_) return to;
  const std::size_t kept = from + DropCrs(buffer_.data() + from, to - from);
  std::memmove(buffer_.data() + kept, buffer_.data() + to, end_ - to);
  end_ -= to - kept;
  return kept;
}

bool ListFilter::FilterRegion(std::size_t stop) {
  std::size_t begin = context_;
  if (dropping_) {
    begin = AfterFirstLf(buffer_.data(), begin, stop);
    dropping_ = false;
    spilled_ = false;
  }
  stop = Settle(begin, stop);
  // A spilled line's context is searched with the rest of that line.
  std::size_t search = spilled_ ? 0 : begin;
  std::size_t emit = begin;
  while (search < stop) {
    const std::size_t hit =
        search + scanner_.Find(buffer_.data() + search, stop - search);
    if (hit == stop) break;
    const std::size_t line = AfterLastLf(buffer_.data(), search, hit);
    if (!Emit(emit, line)) return false;
    if (spilled_ && line == 0 && !out_.CutToMark()) return false;
    spilled_ = false;
    emit = search = AfterFirstLf(buffer_.data(), hit, stop);
  }
  spilled_ = false;
  context_ = 0;
  return Emit(emit, stop);
}

bool ListFilter::Spill() {
  const std::size_t begin = context_;
  const std::size_t stop = Settle(begin, end_);  // no LF in hand: CRs go
  const std::size_t from = spilled_ ? 0 : begin;
  if (scanner_.Find(buffer_.data() + from, stop - from) != stop - from) {
    if (spilled_ && !out_.CutToMark()) return false;
    spilled_ = false;
    dropping_ = true;
    context_ = end_ = 0;
    return true;
  }
  if (!spilled_) out_.MarkLine();
  spilled_ = true;
  if (!Emit(begin, stop)) return false;
  context_ = end_ = std::min(keep_, stop);
  std::memmove(buffer_.data(), buffer_.data() + stop - context_, context_);
  return true;
}

FilterStatus ListFilter::CopyRest(std::size_t from) {
  if (!out_.WriteRaw(std::string_view(buffer_.data() + from, end_ - from))) {
    return FilterStatus::kWriteError;
  }
  for (;;) {
    const ssize_t n = host_.Read(fd_, buffer_.data(), BLOCK_SIZE);
    if (n < 0) return FilterStatus::kReadError;
    if (n == 0) return FilterStatus::kDone;
    if (!out_.WriteRaw(std::string_view(buffer_.data(), n))) {
      return FilterStatus::kWriteError;
    }
  }
}

FilterStatus ListFilter::Run() {
  for (;;) {
    // At most BLOCK_SIZE bytes are ever carried, so a whole block fits.
    const ssize_t n = host_.Read(fd_, buffer_.data() + end_, BLOCK_SIZE);
    if (n < 0) return FilterStatus::kReadError;
    const std::size_t fresh = end_;
    end_ += static_cast<std::size_t>(n);
    const void* ctrl_z = std::memchr(buffer_.data() + fresh, CTRL_Z, n);
    if (n == 0 || ctrl_z != nullptr) {
      // The text ends here: its last line is complete too.
      const std::size_t text_end =
          ctrl_z ? static_cast<const char*>(ctrl_z) - buffer_.data() : end_;
      const std::size_t rest = end_ - text_end;
      end_ = text_end;
      if (!FilterRegion(text_end)) return FilterStatus::kWriteError;
      // The raw rest moved with any CRs removed before it.
      std::memmove(buffer_.data() + end_, buffer_.data() + text_end, rest);
      const std::size_t from = end_;
      end_ += rest;
      return ctrl_z ? CopyRest(from) : FilterStatus::kDone;
    }
    const std::size_t stop = AfterLastLf(buffer_.data(), fresh, end_);
    if (stop > fresh) {
      if (!FilterRegion(stop)) return FilterStatus::kWriteError;
      // FilterRegion may have moved the bytes behind the region forward.
      const std::size_t carried_from = stop - (fresh + n - end_);
      std::memmove(buffer_.data(), buffer_.data() + carried_from,
                   end_ - carried_from);
      end_ -= carried_from;
    } else if (dropping_) {
      end_ = 0;  // still inside the dropped line
    } else if (end_ > BLOCK_SIZE && !Spill()) {
      return FilterStatus::kWriteError;
    }
  }
}

}  // namespace

FilterStatus FilterList(Host& host, int list_fd, const TargetTable& targets,
                        TextWriter& out) {
  // Cutting a line back to its mark counts offsets from the output's start.
  assert(out.untouched());
  ListFilter filter(host, list_fd, targets, out);
  return filter.Run();
}

}  // namespace korvelan
