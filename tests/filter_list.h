// A whole list filtered in one go, as a run filters a list that does not
// change while it is read: for the tests and the fuzzer, which check the
// filter against the reference.

#ifndef KORVELAN_TESTS_FILTER_LIST_H_
#define KORVELAN_TESTS_FILTER_LIST_H_

#include <cstdint>
#include <optional>

#include "copy_writer.h"
#include "filter.h"
#include "host/host.h"
#include "targets.h"

namespace korvelan::testing {

// What a pass over the list counted (ListFilter::lines() and the rest),
// and whether the output is the list itself (ListFilter::unchanged()).
struct FilterCounts {
  std::int64_t lines = 0;
  std::int64_t dropped_lines = 0;
  std::int64_t dropped_bytes = 0;
  bool unchanged = false;
};

// Filters the list `list_fd` reads, from its offset to its end, into
// `out`, which must be untouched: ReadToEnd, then Finish. The caller
// flushes `out`. Where `counts` is given, it is told what the filter
// counted.
inline FilterStatus FilterList(Host& host, int list_fd,
                               const TargetTable& targets, CopyWriter& out,
                               FilterCounts* counts = nullptr) {
  // Its buffers and tables take most of a megabyte: static storage, as a
  // run keeps it.
  static std::optional<ListFilter> filter;
  filter.emplace(host, list_fd, targets, out);
  FilterStatus status = filter->ReadToEnd();
  if (status == FilterStatus::kDone) status = filter->Finish();
  if (counts != nullptr) {
    *counts = {filter->lines(), filter->dropped_lines(),
               filter->dropped_bytes(), filter->unchanged()};
  }
  filter.reset();
  return status;
}

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_FILTER_LIST_H_
