// Room for a member's decoding between two calls: a pulling reader's output
// pauses the decoder once it has handed on a block, and the decoder goes on
// from there at the next pull.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kelpo {

// Each decoder keeps its running state (its loop's position, bit buffer and
// input) here while it runs, pulled or not: only one member is decoded at a
// time.
struct PausedDecode {
  static constexpr size_t Bytes = 20 * 1024;
  alignas(16) unsigned char bytes[Bytes];

  // Makes the running state of a member's decoding here.
  template <class T, class... Arguments>
  T& Start(Arguments&&... arguments) {
    static_assert(sizeof(T) <= Bytes && alignof(T) <= 16, "a decoder's running state must fit");
    static_assert(std::is_trivially_destructible_v<T>, "a running state is dropped without a destructor");
    return *new (bytes) T(std::forward<Arguments>(arguments)...);
  }
  // The running state that Start made.
  template <class T>
  T& Running() {
    return *std::launder(reinterpret_cast<T*>(bytes));
  }
};

}  // namespace kelpo
