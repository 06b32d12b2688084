#include "filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace korvelan {

FilterStatus FilterList(TextReader& list, const TargetTable& targets,
                        TextWriter& out) {
  // The window holds the line's last bytes before the piece in hand, so that
  // a target that spans two pieces is found.
  const std::size_t keep_max =
      targets.longest() > 0 ? targets.longest() - 1 : 0;
  std::array<char, TARGET_SIZE - 2 + LINE_SIZE> window;
  std::size_t carry = 0;
  bool dropping = false;
  out.MarkLine();
  for (;;) {
    std::size_t length = 0;
    const ReadStatus status = list.ReadPiece(
        std::span<char>(window).subspan(carry, LINE_SIZE), &length);
    if (status == ReadStatus::kError) return FilterStatus::kReadError;
    if (status == ReadStatus::kEnd) break;
    const std::string_view piece(window.data() + carry, length);
    if (!dropping) {
      if (targets.FoundIn(std::string_view(window.data(), carry + length))) {
        dropping = true;
        if (!out.CutToMark()) return FilterStatus::kWriteError;
      } else if (!out.Write(piece)) {
        return FilterStatus::kWriteError;
      }
    }
    if (piece.back() == LF) {
      dropping = false;
      carry = 0;
      out.MarkLine();
    } else {
      const std::size_t keep = std::min(carry + length, keep_max);
      std::memmove(window.data(), window.data() + carry + length - keep, keep);
      carry = keep;
    }
  }
  std::string_view rest;
  ReadStatus status;
  while ((status = list.ReadRest(&rest)) == ReadStatus::kData) {
    if (!out.WriteRaw(rest)) return FilterStatus::kWriteError;
  }
  return status == ReadStatus::kError ? FilterStatus::kReadError
                                      : FilterStatus::kDone;
}

}  // namespace korvelan
