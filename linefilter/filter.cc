#include "filter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "scan.h"
#include "vector.h"

namespace korvelan {
namespace {

// The position just behind the last LF in text[from, to), or `from`.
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
        context_size_(targets.longest() > 0 ? targets.longest() - 1 : 0) {}

  FilterStatus Run();

 private:
  // What the CR step decided about buffer_[from, to).
  struct Region {
    std::size_t end;  // the region's end once its CRs are gone
    bool raw;         // pure: its bytes are their own output (see filter.h)
  };
  // Removes the CRs of buffer_[from, to), unless the region is pure, and
  // moves the bytes behind it (up to end_) to follow it. Nothing when the
  // output, which then differs from the list, failed to take what it held
  // back.
  std::optional<Region> DropCrsUnlessPure(std::size_t from, std::size_t to);
  // Filters the complete lines in buffer_[context_end_, stop); returns
  // where they end now that their CRs are gone, or nothing (std::nullopt)
  // when writing failed. The bytes behind them follow from there.
  std::optional<std::size_t> FilterRegion(std::size_t stop);
  // Writes out the part in hand of a line longer than a block.
  bool Spill();
  // A pure region's bytes are the list's own, and as long as no line has
  // been dropped they stand at the same offsets there too: the output may
  // still be held back.
  bool Emit(std::size_t from, std::size_t to, bool raw) {
    if (from >= to) return true;
    const std::string_view bytes(buffer_.data() + from, to - from);
    return raw ? out_.WriteSame(bytes) : out_.Write(bytes);
  }
  FilterStatus CopyRest(std::size_t from);

  Host& host_;
  int fd_;
  TargetScanner scanner_;
  TextWriter& out_;
  // How much of a spilled line stays in the buffer, to be searched again
  // with what follows: one fewer than the longest target, so that a target
  // across the border is found.
  const std::size_t context_size_;
  // buffer_[0, context_end_) holds the last bytes of a spilled line's text:
  // they are written already and only searched again. buffer_[context_end_,
  // end_) holds raw bytes not yet filtered.
  std::size_t context_end_ = 0;
  std::size_t end_ = 0;
  bool spilled_ = false;   // the line in hand began before buffer_[0]
  bool dropping_ = false;  // the line in hand holds a target
  std::array<char, 2 * BLOCK_SIZE + SCAN_SLACK> buffer_{};
};

std::optional<ListFilter::Region> ListFilter::DropCrsUnlessPure(
    std::size_t from, std::size_t to) {
  if (IsPureCrLf(buffer_.data() + from, to - from)) return Region{to, true};
  // Its CRs gone, the region is not the list's own bytes, even where no
  // byte of it is left.
  if (!out_.Diverge()) return std::nullopt;
  const std::size_t end = from + DropCrs(buffer_.data() + from, to - from);
  std::memmove(buffer_.data() + end, buffer_.data() + to, end_ - to);
  end_ -= to - end;
  return Region{end, false};
}

std::optional<std::size_t> ListFilter::FilterRegion(std::size_t stop) {
  std::size_t begin = context_end_;
  if (dropping_) {
    begin = AfterFirstLf(buffer_.data(), begin, stop);
    dropping_ = false;
    spilled_ = false;
  }
  const std::optional<Region> without_crs = DropCrsUnlessPure(begin, stop);
  if (!without_crs) return std::nullopt;
  const Region region = *without_crs;
  // A spilled line's context is searched with the rest of that line.
  std::size_t search = spilled_ ? 0 : begin;
  std::size_t emit = begin;
  while (search < region.end) {
    const std::size_t hit =
        search + scanner_.Find(buffer_.data() + search, region.end - search);
    if (hit == region.end) break;
    const std::size_t line = AfterLastLf(buffer_.data(), search, hit);
    if (!Emit(emit, line, region.raw)) return std::nullopt;
    if (spilled_ && line == 0 && !out_.CutToMark()) return std::nullopt;
    if (!out_.Diverge()) return std::nullopt;  // the line goes
    spilled_ = false;
    emit = search = AfterFirstLf(buffer_.data(), hit, region.end);
  }
  spilled_ = false;
  context_end_ = 0;
  if (!Emit(emit, region.end, region.raw)) return std::nullopt;
  return region.end;
}

bool ListFilter::Spill() {
  const std::size_t begin = context_end_;
  const std::optional<Region> without_crs = DropCrsUnlessPure(begin, end_);
  if (!without_crs) return false;
  const Region region = *without_crs;  // no LF in hand
  const std::size_t from = spilled_ ? 0 : begin;
  if (scanner_.Find(buffer_.data() + from, region.end - from) !=
      region.end - from) {
    if (spilled_ && !out_.CutToMark()) return false;
    if (!out_.Diverge()) return false;  // the line goes
    spilled_ = false;
    dropping_ = true;
    context_end_ = end_ = 0;
    return true;
  }
  if (!spilled_) out_.MarkLine();
  spilled_ = true;
  if (!Emit(begin, region.end, region.raw)) return false;
  context_end_ = end_ = std::min(context_size_, region.end);
  std::memmove(buffer_.data(), buffer_.data() + region.end - context_end_,
               context_end_);
  return true;
}

FilterStatus ListFilter::CopyRest(std::size_t from) {
  // The bytes from the Ctrl-Z on are the list's own, at its offsets if the
  // text before them was.
  if (!out_.WriteSame(std::string_view(buffer_.data() + from, end_ - from))) {
    return FilterStatus::kWriteError;
  }
  for (;;) {
    const ssize_t n = host_.Read(fd_, buffer_.data(), BLOCK_SIZE);
    if (n < 0) return FilterStatus::kReadError;
    if (n == 0) return FilterStatus::kDone;
    if (!out_.WriteSame(std::string_view(buffer_.data(), n))) {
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
    const std::size_t text_end =
        fresh + TextEnd(buffer_.data() + fresh, end_ - fresh);
    if (n == 0 || text_end < end_) {
      // The text ends here: its last line is complete too. The raw bytes
      // from the Ctrl-Z on follow the filtered text as they are.
      const std::size_t rest = end_ - text_end;
      end_ = text_end;
      const std::optional<std::size_t> filtered = FilterRegion(text_end);
      if (!filtered) return FilterStatus::kWriteError;
      std::memmove(buffer_.data() + *filtered, buffer_.data() + text_end,
                   rest);
      end_ = *filtered + rest;
      return rest > 0 ? CopyRest(*filtered) : FilterStatus::kDone;
    }
    const std::size_t stop = AfterLastLf(buffer_.data(), fresh, end_);
    if (stop > fresh) {
      const std::optional<std::size_t> filtered = FilterRegion(stop);
      if (!filtered) return FilterStatus::kWriteError;
      // The line that runs on goes to the front.
      std::memmove(buffer_.data(), buffer_.data() + *filtered,
                   end_ - *filtered);
      end_ -= *filtered;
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
  // Its buffer and the scanner's tables take half a megabyte: static
  // storage, so that a small stack (ulimit -s 64, a thread's) suffices.
  static std::optional<ListFilter> filter;
  filter.emplace(host, list_fd, targets, out);
  const FilterStatus status = filter->Run();
  filter.reset();
  return status;
}

}  // namespace korvelan
