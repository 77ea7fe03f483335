// Shared value types of every layer: DOS statuses, counted strings and the
// little-endian field helpers that every record layout is read and written with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zunk {

// Outcome of a file operation: 0 for success, otherwise the DOS error number
// that the failure reports print. The mapping from errno lives in platform/os/files_linux.cpp.
using Status = uint16_t;

inline constexpr Status StatusOk = 0;
inline constexpr Status StatusInvalidFunction = 1;   // no region locking at all
inline constexpr Status StatusFileNotFound = 2;
inline constexpr Status StatusPathNotFound = 3;
inline constexpr Status StatusTooManyOpenFiles = 4;
inline constexpr Status StatusAccessDenied = 5;
inline constexpr Status StatusInvalidHandle = 6;
inline constexpr Status StatusInsufficientMemory = 8;
inline constexpr Status StatusInvalidData = 13;
inline constexpr Status StatusGeneralFailure = 31;   // any failure without a number of its own
inline constexpr Status StatusLockViolation = 33;
inline constexpr Status StatusShareBufferOverflow = 36;
inline constexpr Status StatusFileExists = 80;
inline constexpr Status StatusShortRead = 100;
inline constexpr Status StatusShortWrite = 101;      // also: disk full

// A length byte followed by N character bytes, the text form of every file
// format of the host. Bytes behind Length carry no meaning.
template <std::size_t N>
struct CountedString {
  static_assert(N >= 1 && N <= 255);
  static constexpr std::size_t Capacity = N;
  static constexpr std::size_t StoredSize = N + 1;

  uint8_t Length = 0;
  std::array<uint8_t, N> Chars{};

  std::string_view View() const {
    return {reinterpret_cast<const char*>(Chars.data()), Length};
  }
  std::string Str() const { return std::string(View()); }
  bool Empty() const { return Length == 0; }
  // Copies at most N characters of text.
  void Assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    std::memcpy(Chars.data(), text.data(), n);
    Length = static_cast<uint8_t>(n);
  }
  // Appends one character when there is room; reports whether it fitted.
  bool Append(uint8_t c) {
    if (Length >= N) return false;
    Chars[Length++] = c;
    return true;
  }
  void Clear() { Length = 0; }
  uint8_t& operator[](std::size_t i) { return Chars[i]; }   // 0-based
  uint8_t operator[](std::size_t i) const { return Chars[i]; }

  // Reads the N + 1 stored bytes; a length byte above N is clamped so that
  // a damaged field can never address past the text.
  void Load(const uint8_t* p) {
    Length = p[0] <= N ? p[0] : static_cast<uint8_t>(N);
    std::memcpy(Chars.data(), p + 1, N);
  }
  void Store(uint8_t* p) const {
    p[0] = Length;
    std::memcpy(p + 1, Chars.data(), N);
  }
};

template <std::size_t A, std::size_t B>
bool operator==(const CountedString<A>& a, const CountedString<B>& b) {
  return a.View() == b.View();
}

inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t GetLE16s(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
inline uint32_t GetLE32u(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetLE32(const uint8_t* p) { return static_cast<int32_t>(GetLE32u(p)); }
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLE32(uint8_t* p, int32_t v) { PutLE32(p, static_cast<uint32_t>(v)); }

}  // namespace zunk
