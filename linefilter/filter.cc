#include "filter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "match/scan.h"
#include "match/vector.h"

// How the filter works, and its invariants:
// - Lines are filtered a region at a time: all the complete lines in the
//   buffer, so a region starts at a line's start and ends just behind an
//   LF (or at the end of the text). The line that runs on past the block is
//   carried to the front of the buffer and completed by the next read.
// - A region in which every CR stands just before an LF, and every LF just
//   after a CR, is "pure": its raw bytes are their own output and the
//   targets (which hold no CR or LF) match in them as in the text. Kept
//   lines of a pure region are copied out as they are. Any other region has
//   its CRs removed in place first and is written under the write rule.
// - The scanner finds the first target in a region; only the line around
//   it is cut out, and the search goes on behind that line.
// - A line longer than a block is "spilled": what is in hand is written
//   out, behind a mark at the line's start, and only its last bytes (one
//   fewer than the longest target) stay as context for a target that spans
//   the border. A target found later cuts the output back to the mark. So
//   memory never grows with the list or with a line.
// - The kept lines of a pure region go out with WriteUnchanged: while no line
//   has been dropped and every region was pure, they are the list's own
//   bytes at the same offsets, and an output held back (CopyWriter, with
//   `list_fd` as the source) stays so. The first dropped
//   line or impure region ends the holding; an output still held back at
//   the end is the list itself, byte for byte.
// - A list that grows while it is read is read on where it ended: the line
//   in hand then was not written yet, or Finish wrote it from a copy that
//   Unfinish puts back, cutting the output back to where it stood.

namespace korvelan {
namespace {

// Whether bytes[0, size) hold a byte of text: one that is no CR.
bool HoldsText(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != CR) return true;
  }
  return false;
}

}  // namespace

void ListFilter::KeepRaw(std::size_t from, std::size_t to) {
  raw_kept_ = std::memchr(buffer_.data() + from, CR, to - from) != nullptr;
  raw_at_ = text_at_ = 0;
  if (!raw_kept_) return;
  // N.B. Only regions with a stray CR, or lines that end both ways, come
  // here; lists of CR LF alone, or LF alone, never do.
  raw_size_ = to - from;
  std::memcpy(raw_.data(), buffer_.data() + from, raw_size_);
}

std::int64_t ListFilter::RawUpTo(std::size_t begin, std::size_t at, bool raw,
                                 std::size_t end) {
  const std::size_t text = at - begin;
  if (raw || !raw_kept_) return static_cast<std::int64_t>(text);
  // A last line that ends with no LF takes the CRs behind its text too;
  // CRs behind the last LF are no line's.
  if (at == end && (at == begin || buffer_[at - 1] != LF)) {
    return static_cast<std::int64_t>(raw_size_);
  }
  // Just behind the text's byte `text` - 1 in the raw bytes: the CRs in
  // front of a line's LF are its own, those behind it the next line's.
  while (text_at_ < text && raw_at_ < raw_size_) {
    if (raw_[raw_at_] != CR) ++text_at_;
    ++raw_at_;
  }
  return static_cast<std::int64_t>(raw_at_);
}

void ListFilter::CountDropped(std::size_t begin, std::size_t line,
                              std::size_t next, const Region& region) {
  ++dropped_lines_;
  if (spilled_ && line == 0) {
    // Its start left the buffer; its context there is counted with it.
    dropped_bytes_ += line_raw_ + RawUpTo(begin, next, region.raw, region.end);
  } else {
    const std::int64_t start = RawUpTo(begin, line, region.raw, region.end);
    dropped_bytes_ += RawUpTo(begin, next, region.raw, region.end) - start;
  }
  line_raw_ = 0;
}

std::optional<ListFilter::Region> ListFilter::DropCrsUnlessPure(
    std::size_t from, std::size_t to, bool keep_raw) {
  raw_kept_ = false;
  if (IsPureCrLf(buffer_.data() + from, to - from)) return Region{to, true};
  // Its CRs gone, the region is not the list's own bytes, even where no
  // byte of it is left.
  if (!Differ()) return std::nullopt;
  if (keep_raw) KeepRaw(from, to);
  const std::size_t end = from + DropCrs(buffer_.data() + from, to - from);
  std::memmove(buffer_.data() + end, buffer_.data() + to, end_ - to);
  end_ -= to - end;
  return Region{end, false};
}

std::optional<std::size_t> ListFilter::FilterRegion(std::size_t stop) {
  std::size_t begin = context_end_;
  if (dropping_) {
    begin = AfterFirstLf(buffer_.data(), begin, stop);
    // The rest of the line that goes, its LF too, as the list holds it.
    dropped_bytes_ += static_cast<std::int64_t>(begin - context_end_);
    dropping_ = false;
    spilled_ = false;
  }
  const std::optional<Region> without_crs =
      DropCrsUnlessPure(begin, stop, true);
  if (!without_crs) return std::nullopt;
  const Region region = *without_crs;
  // A spilled line's context is searched with the rest of that line.
  std::size_t emit = begin;
  const bool written = ForEachLineWithATarget(
      scanner_, buffer_.data(), spilled_ ? 0 : begin, region.end,
      [&](std::size_t line, std::size_t next) {
        CountDropped(begin, line, next, region);
        if (!Emit(emit, line, region.raw)) return false;
        if (spilled_ && line == 0 && !out_.CutToMark()) return false;
        spilled_ = false;
        emit = next;
        return Differ();  // the line goes
      });
  if (!written) return std::nullopt;
  spilled_ = false;
  line_raw_ = 0;
  context_end_ = 0;
  if (!Emit(emit, region.end, region.raw)) return std::nullopt;
  return region.end;
}

bool ListFilter::Emit(std::size_t from, std::size_t to, bool raw) {
  if (from >= to) return true;
  // A pure region's bytes are the list's own, and as long as no line has
  // been dropped they stand at the same offsets there too: the output may
  // still be held back.
  const std::string_view bytes(buffer_.data() + from, to - from);
  return raw ? out_.WriteUnchanged(bytes) : out_.Write(bytes);
}

bool ListFilter::Spill() {
  const std::size_t begin = context_end_;
  // The list's bytes of the line in hand.
  const auto raw = static_cast<std::int64_t>(end_ - begin);
  // A CR at the block's end may be a CR LF's, whose LF the next read
  // brings: it waits for it, so that a list of CR LF stays its own output.
  const std::size_t stop =
      end_ - begin > 1 && buffer_[end_ - 1] == CR ? end_ - 1 : end_;
  const std::optional<Region> without_crs =
      DropCrsUnlessPure(begin, stop, false);
  if (!without_crs) return false;
  const Region region = *without_crs;  // no LF in hand
  const std::size_t from = spilled_ ? 0 : begin;
  if (scanner_.Find(buffer_.data() + from, region.end - from) !=
      region.end - from) {
    if (spilled_ && !out_.CutToMark()) return false;
    if (!Differ()) return false;  // the line goes
    ++dropped_lines_;
    dropped_bytes_ += line_raw_ + raw;
    line_raw_ = 0;
    spilled_ = false;
    dropping_ = true;
    context_end_ = end_ = 0;
    return true;
  }
  // The CR held back follows the region, its CRs gone.
  const std::size_t carried = end_ - region.end;
  line_raw_ += raw - static_cast<std::int64_t>(carried);
  if (!spilled_) out_.MarkLine();
  spilled_ = true;
  if (!Emit(begin, region.end, region.raw)) return false;
  context_end_ = std::min(context_size_, region.end);
  std::memmove(buffer_.data(), buffer_.data() + region.end - context_end_,
               context_end_ + carried);
  end_ = context_end_ + carried;
  return true;
}

FilterStatus ListFilter::CopyRest() {
  for (;;) {
    const ssize_t n = host_.Read(fd_, buffer_.data(), BLOCK_SIZE);
    if (n < 0) {
      read_error_ = errno;
      return FilterStatus::kReadError;
    }
    if (n == 0) return FilterStatus::kDone;
    digest_.Add(buffer_.data(), static_cast<std::size_t>(n));
    if (!out_.WriteUnchanged(std::string_view(buffer_.data(), n))) {
      return FilterStatus::kWriteError;
    }
  }
}

FilterStatus ListFilter::ReadToEnd() {
  assert(!finished_);
  for (;;) {
    if (text_ended_) return CopyRest();
    // At most BLOCK_SIZE bytes are ever carried, so a whole block fits.
    const ssize_t n = host_.Read(fd_, buffer_.data() + end_, BLOCK_SIZE);
    if (n < 0) {
      read_error_ = errno;
      return FilterStatus::kReadError;
    }
    // The last line may go on once the list grows: Finish ends it.
    if (n == 0) return FilterStatus::kDone;
    const std::size_t fresh = end_;
    digest_.Add(buffer_.data() + fresh, static_cast<std::size_t>(n));
    end_ += static_cast<std::size_t>(n);
    const std::size_t text_end =
        fresh + TextEnd(buffer_.data() + fresh, end_ - fresh);
    lines_ += static_cast<std::int64_t>(
        CountLfs(buffer_.data() + fresh, text_end - fresh));
    if (text_end < end_) {
      // A Ctrl-Z ends the text here: its last line is complete too. The raw
      // bytes from the Ctrl-Z on follow the filtered text as they are; the
      // region's CRs, if they go, move nothing behind its end.
      const std::size_t after = AfterLastLf(buffer_.data(), fresh, text_end);
      const std::size_t from = after > fresh ? after : context_end_;
      if (HoldsText(buffer_.data() + from, text_end - from) ||
          (after == fresh && (spilled_ || dropping_))) {
        ++lines_;  // the last, without a line break
      }
      const std::size_t rest = end_ - text_end;
      end_ = text_end;
      if (!FilterRegion(text_end)) return FilterStatus::kWriteError;
      text_ended_ = true;
      end_ = context_end_ = 0;
      if (!out_.WriteUnchanged(
              std::string_view(buffer_.data() + text_end, rest))) {
        return FilterStatus::kWriteError;
      }
      continue;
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
      dropped_bytes_ += static_cast<std::int64_t>(end_);
      end_ = 0;  // still inside the dropped line
    } else if (end_ > BLOCK_SIZE && !Spill()) {
      return FilterStatus::kWriteError;
    }
  }
}

FilterStatus ListFilter::Finish() {
  assert(!finished_);
  finished_ = true;
  // What Unfinish restores: the line in hand is filtered from a copy of
  // itself, which the region's CRs may change.
  saved_ = {context_end_,    end_,   spilled_,       dropping_,
            out_.position(), lines_, dropped_lines_, dropped_bytes_,
            line_raw_};
  std::memcpy(saved_bytes_.data(), buffer_.data(), end_);
  if (text_ended_) return FilterStatus::kDone;
  // The list's last line, without a line break.
  if (HoldsText(buffer_.data() + context_end_, end_ - context_end_) ||
      spilled_ || dropping_) {
    ++lines_;
  }
  if (FilterRegion(end_)) return FilterStatus::kDone;
  return FilterStatus::kWriteError;
}

bool ListFilter::Unfinish() {
  assert(finished_);
  finished_ = false;
  context_end_ = saved_.context_end;
  end_ = saved_.end;
  spilled_ = saved_.spilled;
  dropping_ = saved_.dropping;
  lines_ = saved_.lines;
  dropped_lines_ = saved_.dropped_lines;
  dropped_bytes_ = saved_.dropped_bytes;
  line_raw_ = saved_.line_raw;
  std::memcpy(buffer_.data(), saved_bytes_.data(), end_);
  // What Finish wrote of the line goes. A line it dropped whole, cut back
  // to its start, holds its target still and goes again.
  return out_.position() <= saved_.position || out_.CutTo(saved_.position);
}

ListFilter::ListFilter(Host& host, int fd, const TargetTable& targets,
                       CopyWriter& out)
    : host_(host),
      fd_(fd),
      scanner_(targets),
      out_(out),
      context_size_(targets.longest() > 0 ? targets.longest() - 1 : 0) {
  // Cutting a line back to its mark counts offsets from the output's start.
  assert(out.position() == 0);
}

}  // namespace korvelan
