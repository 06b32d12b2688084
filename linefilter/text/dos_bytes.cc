#include "text/dos_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "match/vector.h"

namespace korvelan {

std::size_t TextEnd(const char* bytes, std::size_t size) {
  const void* ctrl_z = std::memchr(bytes, CTRL_Z, size);
  return ctrl_z ? static_cast<const char*>(ctrl_z) - bytes : size;
}

bool IsPureCrLf(const char* text, std::size_t size) {
  if (size == 0) return true;
  if (text[0] == LF || text[size - 1] == CR) return false;
  // Pair i is text[i] and text[i + 1], for i < size - 1.
  const std::size_t pairs = size - 1;
  std::size_t i = 0;
#if KORVELAN_HAS_BYTES
  const Bytes cr = Bytes::Splat(CR);
  const Bytes lf = Bytes::Splat(LF);
  for (; i + Bytes::kWidth <= pairs; i += Bytes::kWidth) {
    const Bytes a = Bytes::Load(text + i);
    const Bytes b = Bytes::Load(text + i + 1);
    const Bytes odd = a.Equal(cr).Xor(b.Equal(lf));
    if (odd.Any()) return false;
  }
#endif
  for (; i < pairs; ++i) {
    if ((text[i] == CR) != (text[i + 1] == LF)) return false;
  }
  return true;
}

std::size_t CountLfs(const char* text, std::size_t size) {
  std::size_t count = 0;
#if KORVELAN_HAS_BYTES
  std::size_t i = 0;
  // Each byte of `lfs` counts the LFs in its lane, for 255 vectors at most.
  constexpr std::size_t kWidth = Bytes::kWidth;
  const Bytes lf = Bytes::Splat(LF);
  while (size - i >= kWidth) {
    Bytes lfs = Bytes::Splat(0);
    const std::size_t rounds = std::min<std::size_t>(255, (size - i) / kWidth);
    for (std::size_t r = 0; r < rounds; ++r, i += kWidth) {
      lfs = lfs.Subtract(Bytes::Load(text + i).Equal(lf));
    }
    count += lfs.Sum();
  }
  for (; i < size; ++i) count += text[i] == LF;
#else
  const char* const end = text + size;
  for (const char* at = text;
       (at = static_cast<const char*>(std::memchr(at, LF, end - at))) !=
       nullptr;
       ++at) {
    ++count;
  }
#endif
  return count;
}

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

// A vector of bytes at a time: lines are short, and a call for each LF
// cost more than the copying.
std::size_t CopyAddingCrs(const char* text, std::size_t size, char* out) {
  char* const start = out;
  std::size_t i = 0;
#if KORVELAN_HAS_BYTES
  constexpr std::size_t kWidth = Bytes::kWidth;
  const Bytes lf = Bytes::Splat(LF);
  // Bit k is set where byte k of v is an LF.
  const auto lfs = [&](Bytes v) { return v.Equal(lf).Mask(); };
  // A vector goes out as it is; at each LF, a CR goes in and the rest of
  // the vector is written again one further on, from a load that may reach
  // into the next vector: so this loop stops a vector early. A store ends
  // less than 3 * kWidth past out (a vector of LFs), out is at most
  // start + 2 * i, and the loop leaves room for 4 * kWidth bytes.
  for (; i + 2 * kWidth <= size; i += kWidth) {
    const Bytes bytes = Bytes::Load(text + i);
    bytes.Store(out);
    std::size_t inserted = 0;
    for (std::uint32_t found = lfs(bytes); found != 0; found &= found - 1) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(found));
      out[k + inserted] = CR;
      ++inserted;
      Bytes::Load(text + i + k).Store(out + k + inserted);
    }
    out += kWidth + inserted;
  }
#endif
  for (; i < size; ++i) {
    const char c = text[i];
    if (c == LF) *out++ = CR;
    *out++ = c;
  }
  return static_cast<std::size_t>(out - start);
}

// Lines can be long, so this looks at a vector of bytes at a time; the
// last vector may reach in front of `from` (never in front of text), and
// what it finds there does not count.
std::size_t AfterLastLf(const char* text, std::size_t from, std::size_t to) {
#if KORVELAN_HAS_BYTES
  constexpr std::size_t kWidth = Bytes::kWidth;
  const Bytes lf = Bytes::Splat(LF);
  // Bit i stands for text[end - kWidth + i].
  const auto lfs_before = [&](std::size_t end) {
    return Bytes::Load(text + end - kWidth).Equal(lf).Mask();
  };
  for (; to - from >= kWidth; to -= kWidth) {
    const std::uint32_t found = lfs_before(to);
    if (found != 0) return to - kWidth + (32 - __builtin_clz(found));
  }
  if (to > from && to >= kWidth) {
    const std::uint32_t found =
        lfs_before(to) & ~((std::uint32_t{1} << (from + kWidth - to)) - 1);
    return found != 0 ? to - kWidth + (32 - __builtin_clz(found)) : from;
  }
#endif
  while (to > from && text[to - 1] != LF) --to;
  return to;
}

std::size_t AfterFirstLf(const char* text, std::size_t from, std::size_t to) {
  const void* lf = std::memchr(text + from, LF, to - from);
  return lf ? static_cast<const char*>(lf) - text + 1 : to;
}

}  // namespace korvelan
