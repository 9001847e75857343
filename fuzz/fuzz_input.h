// Decoding of a fuzzer's bytes into the values a host could hand the library: small counts and choices,
// and floats drawn mostly from the sizes and coordinates that break geometry (zero, subnormal, tiny, huge,
// infinite, not a number) with arbitrary bit patterns in between.
#ifndef KYN_FUZZ_FUZZ_INPUT_H
#define KYN_FUZZ_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <kyn/kyn.h>

namespace kynfuzz {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // A choice among n (n >= 1).
  int choice(int n) { return byte() % n; }

  // A float: one of the values that break geometry, a moderate value, or raw bits.
  dReal real() {
    static const dReal special[] = {0.0f,
                                    std::numeric_limits<dReal>::denorm_min(),
                                    1e-30f,
                                    1e-6f,
                                    1e4f,
                                    1e30f,
                                    std::numeric_limits<dReal>::max(),
                                    std::numeric_limits<dReal>::infinity(),
                                    -std::numeric_limits<dReal>::infinity(),
                                    std::numeric_limits<dReal>::quiet_NaN(),
                                    -0.0f,
                                    -1e-6f};
    const uint8_t kind = byte();
    if (kind < 48) return special[kind % (sizeof special / sizeof special[0])];
    if (kind < 64) {
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits = (bits << 8) | byte();
      dReal v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    // Moderate: -4 .. 4 in steps of 1/32, where most contacts happen.
    return dReal(int(byte()) - 128) / 32;
  }

  // A size a host may give: never negative and never NaN (those are refused by the creators).
  dReal size() {
    const dReal v = real();
    if (std::isnan(v)) return 0;
    return std::fabs(v);
  }

  // A moderate size or coordinate only, for the checks that hold on ordinary input.
  dReal moderate() { return dReal(int(byte()) - 128) / 32; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Box-shaped convex arrays (full sides lx, ly, lz): six planes, eight corners, six quadrilaterals.
struct ConvexBox {
  dReal planes[24];
  dReal points[24];
  unsigned int polygons[30] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3, 4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  void set(dReal lx, dReal ly, dReal lz) {
    const dReal side[3] = {lx, ly, lz};
    for (int axis = 0; axis < 3; axis++)
      for (int s = 0; s < 2; s++) {
        dReal *p = planes + 4 * (2 * axis + s);
        p[0] = p[1] = p[2] = 0;
        p[axis] = s ? -1 : 1;
        p[3] = side[axis] / 2;
      }
    for (int k = 0; k < 8; k++)
      for (int axis = 0; axis < 3; axis++) points[3 * k + axis] = ((k >> axis) & 1 ? 0.5f : -0.5f) * side[axis];
  }
};

// Whether every value is finite and no larger than `limit` in magnitude.
inline bool allWithin(const dReal *v, int n, dReal limit) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= limit)) return false;
  return true;
}

}  // namespace kynfuzz

#endif
