// Draws a demo scene with OpenGL 3.3 core into the bound framebuffer: every geom class, lit by one sun with
// a shadow map and a sky-and-ground ambient term, optional overlays (contacts, joints, boxes) and a caption.
#pragma once

#include <string>
#include <vector>

#include "demo.h"
#include "gl.h"
#include "view_math.h"

namespace demo {

struct Overlays {
  bool contacts = false;  // contact points and normals
  bool joints = false;    // joint anchors and axes
  bool aabbs = false;     // every geom's bounding box
};

// The background colour, the sky seen behind the scene (RGB, 0..255).
constexpr unsigned char kBackground[3] = {186, 204, 224};

class Renderer {
 public:
  Renderer() = default;
  ~Renderer();
  Renderer(const Renderer &) = delete;
  Renderer &operator=(const Renderer &) = delete;

  // Compiles the shaders and fills the shape buffers; needs a current OpenGL 3.3 core context.
  bool init(std::string &error);
  // Draws the scene seen by camera into framebuffer `target` (0: the window) of width x height pixels, with
  // `caption` written along the top.
  void draw(const Scene &s, const CameraPose &camera, int width, int height, unsigned target, const Overlays &o,
            const std::string &caption);

 private:
  struct Vertex {
    float p[3], n[3];
  };
  struct Instance {
    Mat4 model;
    float color[4];  // alpha 0 asks for the ground's checker pattern
  };
  struct SoupVertex {
    float p[3], n[3], c[4];  // world frame
  };
  struct LineVertex {
    float p[3], c[3];
  };
  struct Mesh {
    unsigned vao = 0, vbo = 0, count = 0;
  };
  enum Shape { kSphere, kBox, kCylinder, kShapeCount };
  // A coarser sphere, drawn instead of the fine one when a scene has many.
  Mesh coarseSphere_;
  static constexpr size_t kManySpheres = 1000;

  void makeMesh(Mesh &mesh, const std::vector<Vertex> &vertices);
  void collect(const Scene &s, const Overlays &o);
  void addGeom(const Scene &s, dGeomID g, const Mat4 *parent, Color color);
  void addSoupTriangle(const float a[3], const float b[3], const float c[3], Color color, float checker = 1);
  void addLine(const float a[3], const float b[3], Color c);
  void drawShapes();  // with the program in use

  bool ready_ = false;
  unsigned litProgram_ = 0, depthProgram_ = 0, lineProgram_ = 0, textProgram_ = 0;
  Mesh shapes_[kShapeCount];
  unsigned instanceVbo_ = 0;
  unsigned soupVao_ = 0, soupVbo_ = 0;
  unsigned lineVao_ = 0, lineVbo_ = 0;
  unsigned textVao_ = 0, textVbo_ = 0;
  unsigned shadowFbo_ = 0, shadowTexture_ = 0;
  int shadowSize_ = 2048;

  // Gathered each frame.
  std::vector<Instance> instances_[kShapeCount];
  std::vector<SoupVertex> soup_;  // triangles drawn as they are: meshes, heightfields, convexes, planes
  std::vector<LineVertex> lines_;
  float sceneCentre_[3] = {0, 0, 0}, sceneRadius_ = 10;  // what the shadow map covers
};

}  // namespace demo
