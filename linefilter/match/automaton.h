// The matcher whose cost per byte does not depend on the targets or the
// text: an Aho-Corasick automaton over the bytes of all targets.

#ifndef KORVELAN_LINEFILTER_MATCH_AUTOMATON_H_
#define KORVELAN_LINEFILTER_MATCH_AUTOMATON_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "match/matcher.h"
#include "match/verify.h"
#include "targets.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

/// A deterministic automaton that reads the text one byte at a time and
/// knows at every byte whether a target has just ended. Its table is dense:
/// one transition per state and byte class, where the bytes that occur in
/// no target form one class. Every state in which a target has been seen
/// leads to one absorbing state, so that the text is looked at in groups of
/// bytes and only the group in which a target ends is read again.
///
/// Holds a copy of what it needs of the table, never allocates, and keeps
/// no state between calls.
class Automaton {
 public:
  explicit Automaton(const TargetTable& targets);

  /// `size` if no target occurs in text[0, size); otherwise the start of
  /// an occurrence that ends first, which `verifier` (made from the same
  /// table) tells. So no occurrence lies wholly in front of the position
  /// returned. text[size, size + SCAN_SLACK) must be readable.
  std::size_t Find(const char* text, std::size_t size,
                   const Verifier& verifier) const;

 private:
  // The trie's states, one per prefix of a target, and the absorbing one.
  static constexpr std::size_t kMaxStates =
      1 + MAX_TARGETS * (TARGET_SIZE - 1) + 1;
  // Each byte that occurs in a target, and all the others.
  static constexpr std::size_t kMaxClasses = 256 + 1;
  // A state is the offset of its row in next_: its number times classes_.
  using State = std::uint32_t;
  static_assert(kMaxStates * kMaxClasses <= UINT32_MAX, "a State holds a row");
  static_assert(kMaxClasses - 1 <= UINT16_MAX, "a class fits class_");

  // Which states a target ends in, as the trie is built.
  using Ends = std::array<bool, kMaxStates>;
  // While the table is built, the transition from state number `state` on
  // class `k` (a row is made of each number at the end).
  State& At(std::size_t state, std::size_t k) {
    return next_[state * classes_ + k];
  }
  // Gives each byte that occurs in a target a class of its own.
  void ClassifyBytes(const TargetTable& targets);
  // Builds the trie of the targets from the root, state 0, in which a 0
  // means "no child"; marks where each target ends. Returns the number of
  // states, which is also the absorbing state's.
  std::size_t BuildTrie(const TargetTable& targets, Ends& ends);
  // Completes every state's row by its failure links, and sends every
  // state in which a target has been seen to the absorbing one.
  void LinkFailures(State found, Ends& ends);

  // The first end of a target in text[from, to), reading from `state`;
  // `to` if none. Leaves the state it reached in *state.
  std::size_t EndIn(const char* text, std::size_t from, std::size_t to,
                    State* state) const;
  // The same for text[0, size), read as four stretches side by side.
  std::size_t EndInStretches(const char* text, std::size_t size) const;

  std::array<std::uint16_t, 256> class_{};
  std::size_t classes_ = 1;
  State found_ = 0;  // the absorbing state; never reached for an empty table
  bool empty_ = true;
  // The bytes that decide the state: after reading them from the root,
  // any text is in the state it would be in had it been read from its
  // start. One fewer than the longest target.
  std::size_t history_ = 0;
  // next_[state + class_[byte]]: the state after reading byte. Only the
  // rows of the states in use are filled, and only they are touched.
  std::array<State, kMaxStates * kMaxClasses> next_;
};

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_AUTOMATON_H_
