// MeshView: the kit's read-only view of a host's vertex and index arrays (byte strides, single- or
// double-precision vertices, unsigned 32-bit indices); it copies nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "meshkit/vec.h"

namespace kyn::meshkit {

enum class VertexPrecision : uint8_t { Single, Double };

// Vertex v's three coordinates start at vertices + v * vertexStride bytes (three floats or three doubles);
// triangle t's three vertex indices start at indices + t * triangleStride bytes (three uint32_t). Strides are
// byte distances and may be larger than the data (interleaved arrays). The host keeps both arrays alive and
// their layout unchanged while any tree built on the view exists; vertex values may change in place (refit the
// tree afterwards). Indices are not checked when triangles are fetched: indicesInRange() tells whether every
// index addresses one of the vertexCount vertices.
struct MeshView {
  const void* vertices = nullptr;
  const void* indices = nullptr;
  int vertexStride = 0;    // bytes from one vertex to the next
  int triangleStride = 0;  // bytes from one triangle's indices to the next
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
  VertexPrecision precision = VertexPrecision::Single;

  // Vertex v in single precision (doubles are rounded to the nearest float).
  Vec3 vertex(uint32_t v) const {
    const unsigned char* p = static_cast<const unsigned char*>(vertices) + static_cast<intptr_t>(v) * vertexStride;
    if (precision == VertexPrecision::Single) {
      float f[3];
      std::memcpy(f, p, sizeof f);
      return {f[0], f[1], f[2]};
    }
    double d[3];
    std::memcpy(d, p, sizeof d);
    return {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  }

  // The three vertex indices of triangle t.
  void triangleIndices(uint32_t t, uint32_t out[3]) const {
    const unsigned char* p = static_cast<const unsigned char*>(indices) + static_cast<intptr_t>(t) * triangleStride;
    std::memcpy(out, p, 3 * sizeof(uint32_t));
  }

  // The three vertices of triangle t in the mesh's own frame, single precision.
  void triangle(uint32_t t, Vec3 out[3]) const {
    uint32_t idx[3];
    triangleIndices(t, idx);
    out[0] = vertex(idx[0]);
    out[1] = vertex(idx[1]);
    out[2] = vertex(idx[2]);
  }

  // True when every index of every triangle is below vertexCount.
  bool indicesInRange() const {
    for (uint32_t t = 0; t < triangleCount; ++t) {
      uint32_t idx[3];
      triangleIndices(t, idx);
      if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) return false;
    }
    return true;
  }
};

}  // namespace kyn::meshkit
