// The list in memory, read in place under a lease: what the filter sees
// of it, and ListFile keeps.

#ifndef KORVELAN_LINEFILTER_MAPPED_LIST_H_
#define KORVELAN_LINEFILTER_MAPPED_LIST_H_

namespace korvelan {

/// The list in memory, for a ListFilter to read in place while a lease
/// keeps writers off it: ListFile's.
class MappedList {
 public:
  /// Whether the bytes may still be read in place: false once a writer
  /// waits for the lease, or the system took it back.
  virtual bool KeepsWritersOff() = 0;
  /// Ends the reading in place: the lease and the memory go. Whether the
  /// list was still as it was mapped just before: then what was read in
  /// place, and what was taken from the memory since, were the list's.
  virtual bool LetGo() = 0;

 protected:
  ~MappedList() = default;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MAPPED_LIST_H_
