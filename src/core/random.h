// The library's random generator as inline functions for its own hot loops (the solver's row shuffles):
// the same state and the same draws as the exported dRand and dRandInt, which call them.
#ifndef KYN_SRC_CORE_RANDOM_H
#define KYN_SRC_CORE_RANDOM_H

#include <cstdint>

// The generator's state. Kept at 32 bits so that the sequence wraps identically where unsigned long is wider.
extern std::uint32_t dxRandSeed;

// The next draw of the 32-bit linear congruential sequence from the state s, which it advances. A loop of
// draws keeps the state in a local of its own and stores it back once (see dxRandNext).
inline std::uint32_t dxRandNextFrom(std::uint32_t &s) {
  s = std::uint32_t(1664525u) * s + std::uint32_t(1013904223u);
  return s;
}

// A draw in [0, n) for n > 0 (0 for n = 0) from the state s. The low bits of a power-of-two-modulus
// congruential generator have short periods (bit k repeats every 2^(k+1) draws), so for small n the high
// bits are folded down into the bits that r % n keeps.
inline int dxRandIntFrom(std::uint32_t &s, int n) {
  const std::uint32_t un = std::uint32_t(n);
  std::uint32_t r = dxRandNextFrom(s);
  if (un == 0) return 0;
  if (un <= 0x10000u) {
    r ^= r >> 16;
    if (un <= 256u) {
      r ^= r >> 8;
      if (un <= 16u) {
        r ^= r >> 4;
        if (un <= 4u) {
          r ^= r >> 2;
          if (un <= 2u) r ^= r >> 1;
        }
      }
    }
  }
  return int(r % un);
}

// The same draws from the library's generator.
inline std::uint32_t dxRandNext() { return dxRandNextFrom(dxRandSeed); }
inline int dxRandInt(int n) { return dxRandIntFrom(dxRandSeed, n); }

#endif
