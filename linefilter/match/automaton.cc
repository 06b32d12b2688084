#include "match/automaton.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
namespace {

// Bytes read between two looks at whether a target has ended: one 64-bit
// word, so that a group's bytes come from one load.
constexpr std::size_t kGroup = 8;

// Stretches read side by side: each is a chain of dependent table loads,
// and the processor overlaps the chains. Below kStretchesFrom bytes a text
// is read in one stretch. N.B. On the near-miss list, one stretch took
// about 2.3 ns a byte, four 1.3 ns, and with a group's bytes from one load
// about 1 ns.
constexpr std::size_t kStretches = 4;
constexpr std::size_t kStretchesFrom = 4096;
static_assert(kStretchesFrom / kStretches >= TARGET_SIZE + kGroup,
              "a stretch is longer than the history that starts it");

}  // namespace

Automaton::Automaton(const TargetTable& targets) {
  if (targets.count() == 0) return;
  empty_ = false;
  history_ = targets.longest() - 1;
  ClassifyBytes(targets);
  Ends ends{};
  const auto found = static_cast<State>(BuildTrie(targets, ends));
  LinkFailures(found, ends);
  // The table is built with state numbers, and made of rows (numbers
  // times classes) at the end: so nothing here divides, which a processor
  // without a divide instruction would leave to a library. A state that
  // has seen a target is never left but for the absorbing one, so the
  // rows of the ones below it are not read; their children were filled
  // all the same, and are harmless.
  for (std::size_t i = 0; i < (found + std::size_t{1}) * classes_; ++i) {
    next_[i] = static_cast<State>(next_[i] * classes_);
  }
  found_ = static_cast<State>(found * classes_);
}

void Automaton::ClassifyBytes(const TargetTable& targets) {
  for (std::size_t i = 0; i < targets.count(); ++i) {
    for (const char c : targets.target(i)) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (class_[byte] == 0)
        class_[byte] = static_cast<std::uint16_t>(classes_++);
    }
  }
}

std::size_t Automaton::BuildTrie(const TargetTable& targets, Ends& ends) {
  // No target leads back to the root, so a child of 0 is none.
  std::size_t states = 1;
  for (std::size_t k = 0; k < classes_; ++k) At(0, k) = 0;
  for (std::size_t i = 0; i < targets.count(); ++i) {
    std::size_t state = 0;
    for (const char c : targets.target(i)) {
      State& child = At(state, class_[static_cast<std::uint8_t>(c)]);
      if (child == 0) {
        child = static_cast<State>(states);
        for (std::size_t k = 0; k < classes_; ++k) At(states, k) = 0;
        ++states;
      }
      state = child;
    }
    ends[state] = true;
  }
  return states;
}

void Automaton::LinkFailures(State found, Ends& ends) {
  for (std::size_t k = 0; k < classes_; ++k) At(found, k) = found;
  const auto redirect = [&](State to) { return ends[to] ? found : to; };
  // Breadth first, so that a state's failure (its longest proper suffix
  // that is a state) is complete before the state itself. A state whose
  // failure has seen a target has seen one too.
  std::array<State, kMaxStates> failure{};
  std::array<State, kMaxStates> queue{};
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::size_t k = 0; k < classes_; ++k) {
    State& child = At(0, k);
    if (child == 0) continue;
    failure[child] = 0;
    queue[tail++] = child;
    child = redirect(child);
  }
  while (head < tail) {
    const State state = queue[head++];
    const State fail = failure[state];
    for (std::size_t k = 0; k < classes_; ++k) {
      State& child = At(state, k);
      if (child == 0) {
        child = At(fail, k);  // complete already, redirected too
        continue;
      }
      const State child_fail = At(fail, k);
      failure[child] = child_fail;
      if (child_fail == found) ends[child] = true;
      queue[tail++] = child;
      child = redirect(child);
    }
  }
}

std::size_t Automaton::EndIn(const char* text, std::size_t from, std::size_t to,
                             State* state) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  State s = *state;
  std::size_t i = from;
  for (; i + kGroup <= to; i += kGroup) {
    const State before = s;
    for (std::size_t k = 0; k < kGroup; ++k)
      s = next_[s + class_[bytes[i + k]]];
    if (s != found_) continue;
    // A target ended in this group: read it again, byte by byte.
    s = before;
    for (std::size_t k = 0;; ++k) {
      s = next_[s + class_[bytes[i + k]]];
      if (s == found_) {
        *state = s;
        return i + k;
      }
    }
  }
  for (; i < to; ++i) {
    s = next_[s + class_[bytes[i]]];
    if (s == found_) {
      *state = s;
      return i;
    }
  }
  *state = s;
  return to;
}

std::size_t Automaton::EndInStretches(const char* text,
                                      std::size_t size) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const std::size_t part = size / kStretches;
  // Stretch j is text[j * part, (j + 1) * part), the last one to the end.
  // Each but the first starts from the root `history_` bytes early. A
  // target that ends in those bytes lies in the stretch before, which then
  // finds it.
  State s[kStretches];
  for (std::size_t j = 0; j < kStretches; ++j) {
    s[j] = 0;
    for (std::size_t i = j == 0 ? 0 : j * part - history_; i < j * part; ++i) {
      s[j] = next_[s[j] + class_[bytes[i]]];
    }
  }
  const std::uint8_t* const at[kStretches] = {
      bytes, bytes + part, bytes + 2 * part, bytes + 3 * part};
  static_assert(kStretches == 4, "the loop below reads four stretches");
  std::size_t i = 0;
  State before[kStretches];
  static_assert(kGroup == sizeof(std::uint64_t), "a group is one word");
  const auto word = [](const std::uint8_t* from) {
    std::uint64_t w;
    std::memcpy(&w, from, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
      w = __builtin_bswap64(w);
    }
    return w;
  };
  for (; i + kGroup <= part; i += kGroup) {
    for (std::size_t j = 0; j < kStretches; ++j) before[j] = s[j];
    // One load for a group's bytes, which are taken out of it in order
    // (as from a little-endian word), leaves the loads to the table.
    std::uint64_t w0 = word(at[0] + i), w1 = word(at[1] + i),
                  w2 = word(at[2] + i), w3 = word(at[3] + i);
    for (std::size_t k = 0; k < kGroup; ++k) {
      s[0] = next_[s[0] + class_[w0 & 0xff]];
      s[1] = next_[s[1] + class_[w1 & 0xff]];
      s[2] = next_[s[2] + class_[w2 & 0xff]];
      s[3] = next_[s[3] + class_[w3 & 0xff]];
      w0 >>= 8;
      w1 >>= 8;
      w2 >>= 8;
      w3 >>= 8;
    }
    if (((s[0] == found_) | (s[1] == found_) | (s[2] == found_) |
         (s[3] == found_)) != 0) {
      break;
    }
  }
  // A stretch saw a target in the group from i, or all are read up to i.
  // The first stretch with a target gives the first end; those before it
  // are read on, each to its own end, since they lie in front.
  std::size_t found = size;
  std::size_t last = kStretches;  // stretches [0, last) are still to read
  if (i + kGroup <= part) {
    for (std::size_t j = 0; j < kStretches; ++j) {
      if (s[j] != found_) continue;
      State state = before[j];
      found = EndIn(text, j * part + i, j * part + i + kGroup, &state);
      last = j;
      break;
    }
    i += kGroup;
  }
  for (std::size_t j = 0; j < last; ++j) {
    const std::size_t stretch_end = j + 1 == kStretches ? size : (j + 1) * part;
    const std::size_t end = EndIn(text, j * part + i, stretch_end, &s[j]);
    if (end != stretch_end) return end;
  }
  return found;
}

std::size_t Automaton::Find(const char* text, std::size_t size,
                            const Verifier& verifier) const {
  if (empty_) return size;
  State state = 0;
  const std::size_t end = size >= kStretchesFrom ? EndInStretches(text, size)
                                                 : EndIn(text, 0, size, &state);
  if (end == size) return size;
  // Which target ended there tells where it started.
  for (std::size_t t = 0; t < verifier.count(); ++t) {
    const std::size_t length = verifier.length(t);
    if (length <= end + 1 &&
        verifier.Matches(t, text, end + 1 - length, size)) {
      return end + 1 - length;
    }
  }
  assert(false && "the automaton saw a target that no target is");
  return size;
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
