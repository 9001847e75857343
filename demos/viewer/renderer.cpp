// The scene renderer: unit meshes for spheres, boxes and cylinders drawn instanced, a triangle soup for the
// shapes drawn as they are (planes, meshes, heightfields, convexes), lines for rays and overlays, a shadow
// map from the sun, and the caption drawn with a tiny vector font.
#include "renderer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <stb/stb_easy_font.h>

#include <kyn/collision_trimesh.h>

namespace demo {

namespace {

// Turns a scene into one finished frame. init() builds the programs, unit meshes, buffers and
// shadow map once, with a context current; until it succeeds, draw() returns at once. On each call
// draw() has collect() refill the instance, soup and line lists from the scene, then runs
// drawShapes() twice over the same lists: first for depth as the sun sees it, then lit from the
// camera. Lines and the caption follow on top. The attribute locations in these shaders must agree
// with the vertex arrays set up in makeMesh() and init().
const char *kLitVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aM0;
layout(location = 3) in vec4 aM1;
layout(location = 4) in vec4 aM2;
layout(location = 5) in vec4 aM3;
layout(location = 6) in vec4 aColor;
uniform mat4 uViewProj;
uniform mat4 uLightViewProj;
out vec3 vNormal;
out vec3 vWorld;
out vec4 vColor;
out vec4 vLight;
void main() {
  mat4 M = mat4(aM0, aM1, aM2, aM3);
  vec4 w = M * vec4(aPos, 1.0);
  vWorld = w.xyz;
  vNormal = transpose(inverse(mat3(M))) * aNormal;
  vColor = aColor;
  vLight = uLightViewProj * w;
  gl_Position = uViewProj * w;
}
)";

const char *kLitFragment = R"(#version 330 core
in vec3 vNormal;
in vec3 vWorld;
in vec4 vColor;
in vec4 vLight;
uniform vec3 uSun;
uniform vec3 uEye;
uniform vec3 uSky;
uniform float uFogStart;
uniform float uFogRange;
uniform sampler2DShadow uShadow;
uniform float uTexel;
out vec4 fragColor;
void main() {
  vec3 n = normalize(vNormal);
  vec3 toEye = uEye - vWorld;
  if (dot(n, toEye) < 0.0) n = -n;
  vec3 base = vColor.rgb;
  if (vColor.a < 0.5) {
    float check = mod(floor(vWorld.x) + floor(vWorld.y), 2.0);
    base *= mix(0.86, 1.04, check);
  }
  vec3 p = vLight.xyz / vLight.w * 0.5 + 0.5;
  float lit = 0.0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      lit += texture(uShadow, vec3(p.xy + vec2(i, j) * uTexel, p.z - 0.0015));
  lit /= 9.0;
  if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0 || p.z > 1.0) lit = 1.0;
  float diffuse = max(dot(n, uSun), 0.0) * lit;
  float up = 0.5 + 0.5 * n.z;
  vec3 ambient = mix(vec3(0.22, 0.21, 0.2), vec3(0.42, 0.46, 0.55), up);
  vec3 h = normalize(uSun + normalize(toEye));
  float shine = pow(max(dot(n, h), 0.0), 40.0) * 0.25 * lit;
  vec3 colour = base * (ambient + diffuse * vec3(0.95, 0.9, 0.8)) + vec3(shine);
  float fog = clamp((length(toEye) - uFogStart) / uFogRange, 0.0, 1.0);
  fragColor = vec4(mix(colour, uSky, fog), 1.0);
}
)";

// Uses the same locations for position and matrix as the lit shader, so the same vertex arrays
// serve both passes.
const char *kDepthVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 2) in vec4 aM0;
layout(location = 3) in vec4 aM1;
layout(location = 4) in vec4 aM2;
layout(location = 5) in vec4 aM3;
uniform mat4 uLightViewProj;
void main() { gl_Position = uLightViewProj * mat4(aM0, aM1, aM2, aM3) * vec4(aPos, 1.0); }
)";

// Empty because the shadow framebuffer has no colour; depth is written without help from the
// shader.
const char *kDepthFragment = R"(#version 330 core
void main() {}
)";

const char *kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aColor;
uniform mat4 uViewProj;
out vec3 vColor;
void main() { vColor = aColor; gl_Position = uViewProj * vec4(aPos, 1.0); }
)";

const char *kLineFragment = R"(#version 330 core
in vec3 vColor;
out vec4 fragColor;
void main() { fragColor = vec4(vColor, 1.0); }
)";

// Takes pixels with the origin at the top left and flips y: on a 960 x 540 target, (480, 0)
// becomes (0, 1), the middle of the top edge.
const char *kTextVertex = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec4 aColor;
uniform vec2 uScreen;
out vec4 vColor;
void main() {
  vColor = aColor;
  gl_Position = vec4(aPos.x / uScreen.x * 2.0 - 1.0, 1.0 - aPos.y / uScreen.y * 2.0, 0.0, 1.0);
}
)";

const char *kTextFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

// Returns 0 on failure, which is never a valid shader name, and puts the driver's log in error.
unsigned compile(GLenum kind, const char *source, std::string &error) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("shader: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

unsigned link(const char *vertex, const char *fragment, std::string &error) {
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
  // Skipped when the vertex shader failed, so error keeps the first message.
  const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, error) : 0;
  if (!fs) return 0;
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is only marked for deletion here; it lives until the program lets go of it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    error = std::string("program: ") + log;
    return 0;
  }
  return program;
}

// glUniform writes to the program in use, so glUseProgram(program) has to come first. GL_FALSE
// means the matrix is already stored column by column.
void setMatrix(unsigned program, const char *name, const Mat4 &M) {
  glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, M.m);
}

const float kPi = 3.14159265f;

}  // namespace

Renderer::~Renderer() {
  // The deletions below are OpenGL calls, so the context used by init() must still be current when
  // a ready renderer is destroyed.
  if (!ready_) return;
  for (Mesh *m : {&shapes_[0], &shapes_[1], &shapes_[2], &coarseSphere_}) {
    glDeleteVertexArrays(1, &m->vao);
    glDeleteBuffers(1, &m->vbo);
  }
  const unsigned buffers[] = {instanceVbo_, soupVbo_, lineVbo_, textVbo_};
  glDeleteBuffers(4, buffers);
  const unsigned arrays[] = {soupVao_, lineVao_, textVao_};
  glDeleteVertexArrays(3, arrays);
  glDeleteFramebuffers(1, &shadowFbo_);
  glDeleteTextures(1, &shadowTexture_);
  for (unsigned p : {litProgram_, depthProgram_, lineProgram_, textProgram_}) glDeleteProgram(p);
}

// A unit mesh: positions and normals at locations 0 and 1, and the per-instance model matrix (2-5) and colour
// (6) read from the shared instance buffer.
void Renderer::makeMesh(Mesh &mesh, const std::vector<Vertex> &vertices) {
  glGenVertexArrays(1, &mesh.vao);
  glGenBuffers(1, &mesh.vbo);
  glBindVertexArray(mesh.vao);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
  glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(Vertex), vertices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)offsetof(Vertex, p));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)offsetof(Vertex, n));
  // glVertexAttribPointer records the buffer bound at the time of the call, so binding the
  // instance buffer here makes locations 2 to 6 read from it while 0 and 1 stay with the mesh's
  // own buffer.
  glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
  // A mat4 attribute takes four locations, one for each column. Column 2 goes to location 4 at
  // byte 32, which requires the model matrix to be the first thing in Instance.
  for (int c = 0; c < 4; ++c) {
    glEnableVertexAttribArray(2 + c);
    glVertexAttribPointer(2 + c, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), (void *)(sizeof(float) * 4 * c));
    // A divisor of 1 moves on once per instance instead of once per vertex.
    glVertexAttribDivisor(2 + c, 1);
  }
  glEnableVertexAttribArray(6);
  glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, sizeof(Instance), (void *)offsetof(Instance, color));
  glVertexAttribDivisor(6, 1);
  glBindVertexArray(0);
  mesh.count = static_cast<unsigned>(vertices.size());
}

bool Renderer::init(std::string &error) {
  // Each program is built only if the one before it succeeded, so testing the last one covers all
  // four.
  litProgram_ = link(kLitVertex, kLitFragment, error);
  depthProgram_ = litProgram_ ? link(kDepthVertex, kDepthFragment, error) : 0;
  lineProgram_ = depthProgram_ ? link(kLineVertex, kLineFragment, error) : 0;
  textProgram_ = lineProgram_ ? link(kTextVertex, kTextFragment, error) : 0;
  if (!textProgram_) return false;
  // Has to exist before the first makeMesh(), which ties its attributes to this buffer.
  glGenBuffers(1, &instanceVbo_);

  // Unit sphere (radius 1): the normal is the position.
  std::vector<Vertex> v;
  int slices = 32, stacks = 16;
  // Reads slices and stacks by reference, so changing them changes the mesh density. Latitude phi
  // runs from -pi/2 at j = 0 to pi/2 at j = stacks; with 16 stacks, j = 8 is the equator.
  auto spherePoint = [&](int i, int j) {
    const float theta = 2 * kPi * i / slices, phi = kPi * j / stacks - kPi / 2;
    Vertex p;
    p.p[0] = p.n[0] = std::cos(phi) * std::cos(theta);
    p.p[1] = p.n[1] = std::cos(phi) * std::sin(theta);
    p.p[2] = p.n[2] = std::sin(phi);
    return p;
  };
  // Two triangles per patch, 32 * 16 * 6 = 3072 vertices. Next to the poles one of the two has no
  // area and draws nothing.
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const Vertex a = spherePoint(i, j), b = spherePoint(i + 1, j), c = spherePoint(i + 1, j + 1),
                   d = spherePoint(i, j + 1);
      v.insert(v.end(), {a, b, c, a, c, d});
    }
  makeMesh(shapes_[kSphere], v);
  auto sphereMesh = [&](int sl, int st) {
    slices = sl, stacks = st;
    v.clear();
    for (int j = 0; j < stacks; ++j)
      for (int i = 0; i < slices; ++i) {
        const Vertex a = spherePoint(i, j), b = spherePoint(i + 1, j), c = spherePoint(i + 1, j + 1),
                     d = spherePoint(i, j + 1);
        v.insert(v.end(), {a, b, c, a, c, d});
      }
  };
  // 12 * 8 * 6 = 576 vertices, less than a fifth of the fine sphere, for scenes with very many
  // balls.
  sphereMesh(12, 8);
  makeMesh(coarseSphere_, v);
  // sphereMesh() changed these, and the cylinder below still uses slices.
  slices = 32, stacks = 16;

  // Unit cube (sides 1), flat faces.
  v.clear();
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      // The other two axes in cyclic order: for axis 2 (z), u is 0 (x) and w is 1 (y).
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      Vertex corner[4];
      // Both signs use this corner order, so the faces on the negative side wind the other way.
      // That works because culling is off and the normals are given explicitly.
      const float du[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, dw[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
      for (int k = 0; k < 4; ++k) {
        std::memset(&corner[k], 0, sizeof(Vertex));
        corner[k].p[axis] = 0.5f * sign;
        corner[k].p[u] = du[k];
        corner[k].p[w] = dw[k];
        corner[k].n[axis] = float(sign);
      }
      v.insert(v.end(), {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]});
    }
  makeMesh(shapes_[kBox], v);

  // Unit cylinder: radius 1, along z from -0.5 to 0.5, with caps.
  v.clear();
  // Each slice adds two side triangles and one triangle per cap, 12 vertices in all. Rim points
  // are repeated because the side needs a radial normal and the caps need one along z.
  for (int i = 0; i < slices; ++i) {
    const float t0 = 2 * kPi * i / slices, t1 = 2 * kPi * (i + 1) / slices;
    const float c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
    const Vertex a{{c0, s0, -0.5f}, {c0, s0, 0}}, b{{c1, s1, -0.5f}, {c1, s1, 0}};
    const Vertex c{{c1, s1, 0.5f}, {c1, s1, 0}}, d{{c0, s0, 0.5f}, {c0, s0, 0}};
    v.insert(v.end(), {a, b, c, a, c, d});
    for (int sign = -1; sign <= 1; sign += 2) {
      const float z = 0.5f * sign;
      const Vertex centre{{0, 0, z}, {0, 0, float(sign)}};
      const Vertex e{{c0, s0, z}, {0, 0, float(sign)}}, f{{c1, s1, z}, {0, 0, float(sign)}};
      v.insert(v.end(), {centre, e, f});
    }
  }
  makeMesh(shapes_[kCylinder], v);

  // The soup: positions, normals and colours per vertex; the model matrix attributes stay disabled and read
  // the constant identity set before drawing.
  glGenVertexArrays(1, &soupVao_);
  glGenBuffers(1, &soupVbo_);
  glBindVertexArray(soupVao_);
  glBindBuffer(GL_ARRAY_BUFFER, soupVbo_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(SoupVertex), (void *)offsetof(SoupVertex, p));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(SoupVertex), (void *)offsetof(SoupVertex, n));
  // Colour advances per vertex here, with no divisor, unlike in the instanced meshes. Its fourth
  // number is the checker flag.
  glEnableVertexAttribArray(6);
  glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, sizeof(SoupVertex), (void *)offsetof(SoupVertex, c));

  glGenVertexArrays(1, &lineVao_);
  glGenBuffers(1, &lineVbo_);
  glBindVertexArray(lineVao_);
  glBindBuffer(GL_ARRAY_BUFFER, lineVbo_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), (void *)offsetof(LineVertex, p));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), (void *)offsetof(LineVertex, c));

  // Text vertices as the font writes them: x, y, z floats and four colour bytes.
  glGenVertexArrays(1, &textVao_);
  glGenBuffers(1, &textVbo_);
  glBindVertexArray(textVao_);
  glBindBuffer(GL_ARRAY_BUFFER, textVbo_);
  glEnableVertexAttribArray(0);
  // The stride of 16 is three floats and four bytes; z is left unread because the text shader is
  // flat.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
  glEnableVertexAttribArray(1);
  // GL_TRUE maps the bytes to 0..1, so an alpha of 140 arrives as about 0.55.
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, (void *)12);
  glBindVertexArray(0);

  glGenTextures(1, &shadowTexture_);
  glBindTexture(GL_TEXTURE_2D, shadowTexture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, shadowSize_, shadowSize_, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
               nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Needed for sampler2DShadow: a lookup returns the result of the comparison, 1 where the point
  // is no farther from the sun than the stored depth, and not the depth itself.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glGenFramebuffers(1, &shadowFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture_, 0);
  // With no colour attachment, the draw and read buffers must be off or OpenGL 3.3 reports the
  // framebuffer as incomplete.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    error = "the shadow map's framebuffer is incomplete";
    return false;
  }
  // Set last, so draw() and the destructor act only on a complete set of objects.
  ready_ = true;
  return true;
}

// ---- Gathering what to draw --------------------------------------------------------------------------------

void Renderer::addSoupTriangle(const float a[3], const float b[3], const float c[3], Color color, float checker) {
  // One normal from the two edges is shared by the three corners, which gives flat shading. The
  // corners must already be in world space, as the soup is drawn with an identity matrix.
  const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float n[3];
  cross3(e1, e2, n);
  normalize3(n);
  for (const float *p : {a, b, c}) {
    SoupVertex v{{p[0], p[1], p[2]}, {n[0], n[1], n[2]}, {color.r, color.g, color.b, checker}};
    soup_.push_back(v);
  }
}

// Both ends are in world space; the list is drawn as GL_LINES, so vertices must be added in pairs.
void Renderer::addLine(const float a[3], const float b[3], Color c) {
  lines_.push_back(LineVertex{{a[0], a[1], a[2]}, {c.r, c.g, c.b}});
  lines_.push_back(LineVertex{{b[0], b[1], b[2]}, {c.r, c.g, c.b}});
}

// One geom: its pose (composed with the transform above it, if any) and its shape.
void Renderer::addGeom(const Scene &s, dGeomID g, const Mat4 *parent, Color color) {
  const int cls = dGeomGetClass(g);
  if (cls == dPlaneClass) {
    // A large checkered square on the plane, centred under the scene.
    dVector4 p;
    dGeomPlaneGetParams(g, p);
    const float n[3] = {p[0], p[1], p[2]};
    float t1[3] = {0, 0, 0}, t2[3];
    // Starts from an axis that is not close to the normal, so the cross product cannot vanish. For
    // the normal (0, 0, 1) it picks x, then t2 becomes (0, 1, 0) and t1 comes back as (1, 0, 0).
    t1[std::fabs(n[0]) < 0.6f ? 0 : 1] = 1;
    cross3(n, t1, t2);
    normalize3(t2);
    cross3(t2, n, t1);
    // k is the signed distance from the centre to the plane, and taking k normals off projects the
    // centre onto it. For the ground z = 0 and the centre (2, 3, 1.5), k is 1.5 and o is (2, 3,
    // 0).
    const float k = n[0] * sceneCentre_[0] + n[1] * sceneCentre_[1] + n[2] * sceneCentre_[2] - p[3];
    const float o[3] = {sceneCentre_[0] - k * n[0], sceneCentre_[1] - k * n[1], sceneCentre_[2] - k * n[2]};
    // At least 36 times the camera distance, while the fog is complete at 7.5 times, so the edge
    // of the square fades into the sky colour.
    const float r = 40 * sceneRadius_;
    float q[4][3];
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
      for (int a = 0; a < 3; ++a) q[i][a] = o[a] + r * (su[i] * t1[a] + sv[i] * t2[a]);
    addSoupTriangle(q[0], q[1], q[2], color, 0);
    addSoupTriangle(q[0], q[2], q[3], color, 0);
    // Leaves before the pose is read, because a plane is not a placeable geom and has no position
    // or rotation.
    return;
  }
  Mat4 pose = poseMatrix(dGeomGetPosition(g), dGeomGetRotation(g));
  // The geom's own pose applies first, then the transform above it.
  if (parent) pose = *parent * pose;
  auto instance = [&](Shape shape, const Mat4 &model) {
    Instance in;
    in.model = model;
    // Alpha 1 keeps the checker off.
    in.color[0] = color.r, in.color[1] = color.g, in.color[2] = color.b, in.color[3] = 1;
    instances_[shape].push_back(in);
  };
  auto soupLocal = [&](const float a[3], const float b[3], const float c[3]) {
    float wa[3], wb[3], wc[3];
    transformPoint(pose, a, wa);
    transformPoint(pose, b, wb);
    transformPoint(pose, c, wc);
    addSoupTriangle(wa, wb, wc, color);
  };
  switch (cls) {
    case dSphereClass: {
      const float r = dGeomSphereGetRadius(g);
      // Read from right to left: the unit mesh is scaled to size first and then placed. The other
      // way round the position would be scaled too.
      instance(kSphere, pose * scaleMatrix(r, r, r));
      break;
    }
    case dBoxClass: {
      dVector3 side;
      dGeomBoxGetLengths(g, side);
      instance(kBox, pose * scaleMatrix(side[0], side[1], side[2]));
      break;
    }
    case dCapsuleClass: {
      dReal r, length;
      dGeomCapsuleGetParams(g, &r, &length);
      // The length leaves out the round ends. With r = 0.5 and length 2 the balls sit at z = 1 and
      // z = -1 and the whole is 3 long; the cylinder's flat caps are hidden inside the balls.
      instance(kCylinder, pose * scaleMatrix(r, r, length));
      instance(kSphere, pose * translateMatrix(0, 0, length / 2) * scaleMatrix(r, r, r));
      instance(kSphere, pose * translateMatrix(0, 0, -length / 2) * scaleMatrix(r, r, r));
      break;
    }
    case dCylinderClass: {
      dReal r = 0, length = 0;
      dGeomCylinderGetParams(g, &r, &length);
      instance(kCylinder, pose * scaleMatrix(r, r, length));
      break;
    }
    case dRayClass: {
      dVector3 start = {0, 0, 0, 0}, dir = {0, 0, 1, 0};
      dGeomRayGet(g, start, dir);
      const dReal length = dGeomRayGetLength(g);
      const float a[3] = {start[0], start[1], start[2]};
      const float b[3] = {start[0] + dir[0] * length, start[1] + dir[1] * length, start[2] + dir[2] * length};
      float wa[3], wb[3];
      // The start and direction from dGeomRayGet already include the ray's own pose, so only the
      // transform above it is applied; using pose would move the ray twice.
      const Mat4 frame = parent ? *parent : Mat4::identity();
      transformPoint(frame, a, wa);
      transformPoint(frame, b, wb);
      addLine(wa, wb, Color{1.0f, 0.9f, 0.1f});
      break;
    }
    case dGeomTransformClass: {
      dGeomID inner = dGeomTransformGetGeom(g);
      // The inner geom is drawn with this pose as its parent, so nested transforms multiply up
      // through the recursion. An empty transform draws nothing.
      if (inner) addGeom(s, inner, &pose, color);
      break;
    }
    case dTriMeshClass: {
      {
        const int count = dGeomTriMeshGetTriangleCount(g);
        // dGeomTriMeshGetTriangle returns corners with the mesh's own pose applied, so as with
        // rays only the parent is left to add.
        const Mat4 frame = parent ? *parent : Mat4::identity();
        for (int i = 0; i < count; ++i) {
          dVector3 v[3];
          dGeomTriMeshGetTriangle(g, i, &v[0], &v[1], &v[2]);
          float w[3][3];
          for (int k = 0; k < 3; ++k) {
            const float p[3] = {v[k][0], v[k][1], v[k][2]};
            transformPoint(frame, p, w[k]);
          }
          addSoupTriangle(w[0], w[1], w[2], color);
        }
      }
      break;
    }
    case dConvexClass: {
      auto it = s.looks.find(g);
      const ConvexFaces *faces = it == s.looks.end() ? nullptr : it->second.convex;
      // The faces come from the scene's looks table, so a convex without an entry there is not
      // drawn.
      if (!faces) break;
      // Each face a fan from its first corner.
      for (size_t at = 0; at < faces->polygons.size();) {
        // polygons is one flat list, a corner count followed by that many point indices. The run
        // 4, 0, 1, 2, 3 gives the triangles (0, 1, 2) and (0, 2, 3), and at then moves on by 5.
        const unsigned corners = faces->polygons[at];
        const unsigned *index = &faces->polygons[at + 1];
        for (unsigned k = 1; k + 1 < corners; ++k)
          soupLocal(&faces->points[3 * index[0]], &faces->points[3 * index[k]], &faces->points[3 * index[k + 1]]);
        at += corners + 1;
      }
      break;
    }
    case dHeightfieldClass: {
      auto it = s.looks.find(g);
      const HeightSamples *h = it == s.looks.end() ? nullptr : it->second.heightfield;
      // At least two samples each way are needed, since the spacing divides by the number of
      // samples minus one.
      if (!h || h->widthSamples < 2 || h->depthSamples < 2) break;
      // Local frame: x across the width, z across the depth, heights along y, the grid centred on the origin.
      const float dx = h->width / (h->widthSamples - 1), dz = h->depth / (h->depthSamples - 1);
      // Samples are stored with the width index running fastest. A width of 10 with 5 samples has
      // a spacing of 2.5, so i = 0 gives x = -5 and i = 4 gives x = 5.
      auto corner = [&](int i, int j, float out[3]) {
        out[0] = i * dx - h->width / 2;
        out[1] = h->heights[i + j * h->widthSamples];
        out[2] = j * dz - h->depth / 2;
      };
      for (int j = 0; j + 1 < h->depthSamples; ++j)
        for (int i = 0; i + 1 < h->widthSamples; ++i) {
          float a[3], b[3], c[3], d[3];
          corner(i, j, a);
          corner(i + 1, j, b);
          corner(i + 1, j + 1, c);
          corner(i, j + 1, d);
          // The cell is split along the diagonal from b to d. This corner order makes the normals
          // point towards -y, and the lit shader turns them to face the eye.
          soupLocal(a, b, d);
          soupLocal(b, c, d);
        }
      break;
    }
    default:
      break;
  }
}

void Renderer::collect(const Scene &s, const Overlays &o) {
  // The lists are rebuilt for each frame; clearing keeps their memory, so steady scenes soon stop
  // allocating.
  for (auto &list : instances_) list.clear();
  soup_.clear();
  lines_.clear();
  for (dGeomID g : s.geoms) {
    auto it = s.looks.find(g);
    Color c = it == s.looks.end() ? Color{0.7f, 0.7f, 0.7f} : it->second.color;
    // Planes are not asked for a body as they cannot have one. Geoms with no body keep their full
    // colour.
    dBodyID b = dGeomGetClass(g) == dPlaneClass ? nullptr : dGeomGetBody(g);
    // Dims the colour and pulls it towards grey: 0.7 becomes 0.57.
    if (b && !dBodyIsEnabled(b)) c = Color{c.r * 0.7f + 0.08f, c.g * 0.7f + 0.08f, c.b * 0.7f + 0.08f};  // asleep
    addGeom(s, g, nullptr, c);
  }
  if (o.contacts) {
    const Color red{0.95f, 0.1f, 0.1f};
    for (const dContactGeom &c : s.contacts) {
      const float p[3] = {c.pos[0], c.pos[1], c.pos[2]};
      // The contact normal is drawn 0.3 long from the contact point, with a small three-axis cross
      // marking the point itself.
      const float tip[3] = {p[0] + 0.3f * c.normal[0], p[1] + 0.3f * c.normal[1], p[2] + 0.3f * c.normal[2]};
      addLine(p, tip, red);
      for (int a = 0; a < 3; ++a) {
        float l[3] = {p[0], p[1], p[2]}, r[3] = {p[0], p[1], p[2]};
        l[a] -= 0.04f;
        r[a] += 0.04f;
        addLine(l, r, red);
      }
    }
  }
  if (o.joints) {
    for (dJointID j : s.joints) {
      dVector3 anchor = {0, 0, 0, 0}, axis = {0, 0, 0, 0}, axis2 = {0, 0, 0, 0};
      bool hasAxis = false, hasAxis2 = false;
      switch (dJointGetType(j)) {
        case dJointTypeBall:
          dJointGetBallAnchor(j, anchor);
          break;
        case dJointTypeHinge:
          dJointGetHingeAnchor(j, anchor);
          dJointGetHingeAxis(j, axis);
          hasAxis = true;
          break;
        case dJointTypeSlider: {
          // A slider has an axis but no anchor, so its first body's position serves as the place
          // to draw it.
          dBodyID b = dJointGetBody(j, 0);
          if (b) dBodyCopyPosition(b, anchor);
          dJointGetSliderAxis(j, axis);
          hasAxis = true;
          break;
        }
        case dJointTypeHinge2:
          dJointGetHinge2Anchor(j, anchor);
          dJointGetHinge2Axis1(j, axis);
          dJointGetHinge2Axis2(j, axis2);
          hasAxis = hasAxis2 = true;
          break;
        default:
          // This continues the loop over joints, so other joint types get neither cross nor axis.
          continue;
      }
      const float p[3] = {anchor[0], anchor[1], anchor[2]};
      const Color magenta{0.9f, 0.2f, 0.9f}, cyan{0.1f, 0.85f, 0.95f};
      for (int a = 0; a < 3; ++a) {
        float l[3] = {p[0], p[1], p[2]}, r[3] = {p[0], p[1], p[2]};
        l[a] -= 0.06f;
        r[a] += 0.06f;
        addLine(l, r, magenta);
      }
      for (int k = 0; k < 2; ++k) {
        // k = 0 is the first axis and k = 1 the second, which only hinge-2 joints have. The line
        // reaches 0.4 to both sides of the anchor.
        if (!(k ? hasAxis2 : hasAxis)) continue;
        const dReal *d = k ? axis2 : axis;
        const float a[3] = {p[0] - 0.4f * d[0], p[1] - 0.4f * d[1], p[2] - 0.4f * d[2]};
        const float b[3] = {p[0] + 0.4f * d[0], p[1] + 0.4f * d[1], p[2] + 0.4f * d[2]};
        addLine(a, b, cyan);
      }
    }
  }
  if (o.aabbs) {
    const Color green{0.1f, 0.8f, 0.2f};
    for (dGeomID g : s.geoms) {
      if (dGeomGetClass(g) == dPlaneClass) continue;
      dReal b[6];
      // The bounds come as minimum and maximum pairs: b[0], b[1] for x, b[2], b[3] for y, b[4],
      // b[5] for z.
      dGeomGetAABB(g, b);
      bool finite = true;
      // Drops boxes with infinite or huge bounds; a NaN fails the comparison as well.
      for (dReal v : b) finite = finite && std::fabs(v) < 1e6f;
      if (!finite) continue;
      for (int e = 0; e < 12; ++e) {
        // Edge e runs along axis e / 4; the other two axes take the low or high side by the bits of e % 4.
        const int axis = e / 4, u = (axis + 1) % 3, w = (axis + 2) % 3;
        // For e = 6 the axis is y, u is z and w is x; the bits are 0 and 1, so the edge runs along
        // y at the lowest z and the highest x.
        float p[3], q[3];
        p[u] = q[u] = b[2 * u + (e & 1)];
        p[w] = q[w] = b[2 * w + ((e >> 1) & 1)];
        p[axis] = b[2 * axis];
        q[axis] = b[2 * axis + 1];
        addLine(p, q, green);
      }
    }
  }
}

// ---- Drawing ---------------------------------------------------------------------------------------------

void Renderer::drawShapes() {
  glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
  for (int k = 0; k < kShapeCount; ++k) {
    if (instances_[k].empty()) continue;
    // The one instance buffer is refilled for each shape. glBufferData gives it a new store, so a
    // draw already issued keeps its data, and the vertex arrays stay valid because they refer to
    // the buffer by name.
    glBufferData(GL_ARRAY_BUFFER, instances_[k].size() * sizeof(Instance), instances_[k].data(), GL_STREAM_DRAW);
    // The count includes the two balls of each capsule, so many capsules also switch to the coarse
    // mesh.
    const Mesh &mesh = k == kSphere && instances_[k].size() > kManySpheres ? coarseSphere_ : shapes_[k];
    glBindVertexArray(mesh.vao);
    glDrawArraysInstanced(GL_TRIANGLES, 0, mesh.count, static_cast<GLsizei>(instances_[k].size()));
  }
  if (!soup_.empty()) {
    glBindVertexArray(soupVao_);
    const Mat4 I = Mat4::identity();
    // Vertex array objects do not hold these constant values, so they are set just before the draw
    // that uses them.
    for (int c = 0; c < 4; ++c) glVertexAttrib4fv(2 + c, &I.m[4 * c]);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(soup_.size()));
  }
  glBindVertexArray(0);
}

void Renderer::draw(const Scene &s, const CameraPose &camera, int width, int height, unsigned target,
                    const Overlays &o, const std::string &caption) {
  if (!ready_) return;
  sceneCentre_[0] = camera.target[0];
  sceneCentre_[1] = camera.target[1];
  sceneCentre_[2] = camera.target[2];
  // The centre and radius must be set before collect(), which sizes the planes by them. A distance
  // of 10 gives 9, while a distance of 2 is raised to 4.
  sceneRadius_ = std::fmax(4.0f, camera.distance * 0.9f);
  collect(s, o);
  // Uploaded once for both passes; drawShapes() only draws it.
  if (!soup_.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, soupVbo_);
    glBufferData(GL_ARRAY_BUFFER, soup_.size() * sizeof(SoupVertex), soup_.data(), GL_STREAM_DRAW);
  }

  // The sun, high and to one side; its shadow map covers a box around the camera's target.
  float sun[3] = {0.45f, 0.3f, 1.0f};
  normalize3(sun);
  const float r = sceneRadius_;
  // The light stands 3r from the target and sees as far as 6r, so the target is halfway and
  // casters up to nearly 3r towards the sun are kept.
  const float lightEye[3] = {sceneCentre_[0] + sun[0] * 3 * r, sceneCentre_[1] + sun[1] * 3 * r,
                             sceneCentre_[2] + sun[2] * 3 * r};
  const Mat4 lightViewProj = orthographic(r, r, 0.1f, 6 * r) * lookAt(lightEye, sceneCentre_);

  glEnable(GL_DEPTH_TEST);
  // Culling must stay off because the meshes and the soup mix both windings.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
  glViewport(0, 0, shadowSize_, shadowSize_);
  glClear(GL_DEPTH_BUFFER_BIT);
  // Pushes the stored depths slightly away from the sun, so lit surfaces do not shade themselves
  // in stripes. It is switched off again before the visible pass.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(2.0f, 4.0f);
  glUseProgram(depthProgram_);
  setMatrix(depthProgram_, "uLightViewProj", lightViewProj);
  drawShapes();
  glDisable(GL_POLYGON_OFFSET_FILL);

  glBindFramebuffer(GL_FRAMEBUFFER, target);
  // The shadow pass left the viewport at the size of its map, so it is set again for the target.
  glViewport(0, 0, width, height);
  const float sky[3] = {kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f};
  glClearColor(sky[0], sky[1], sky[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // height must be above 0 for the aspect ratio to make sense.
  const Mat4 viewProj = cameraMatrix(camera, float(width) / float(height));
  float eye[3];
  cameraEye(camera, eye);
  glUseProgram(litProgram_);
  setMatrix(litProgram_, "uViewProj", viewProj);
  setMatrix(litProgram_, "uLightViewProj", lightViewProj);
  glUniform3fv(glGetUniformLocation(litProgram_, "uSun"), 1, sun);
  glUniform3fv(glGetUniformLocation(litProgram_, "uEye"), 1, eye);
  glUniform3fv(glGetUniformLocation(litProgram_, "uSky"), 1, sky);
  // With the camera 10 away, fog starts at 15 and is complete at 75.
  glUniform1f(glGetUniformLocation(litProgram_, "uFogStart"), camera.distance * 1.5f);
  glUniform1f(glGetUniformLocation(litProgram_, "uFogRange"), camera.distance * 6.0f);
  // The width of one shadow map texel, the step between the shader's nine lookups.
  glUniform1f(glGetUniformLocation(litProgram_, "uTexel"), 1.0f / shadowSize_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, shadowTexture_);
  // The sampler is given the texture unit's number, 0, and not the texture's name.
  glUniform1i(glGetUniformLocation(litProgram_, "uShadow"), 0);
  drawShapes();

  if (!lines_.empty()) {
    glUseProgram(lineProgram_);
    setMatrix(lineProgram_, "uViewProj", viewProj);
    glBindVertexArray(lineVao_);
    glBindBuffer(GL_ARRAY_BUFFER, lineVbo_);
    glBufferData(GL_ARRAY_BUFFER, lines_.size() * sizeof(LineVertex), lines_.data(), GL_STREAM_DRAW);
    glDepthFunc(GL_ALWAYS);  // overlays show through what hides them
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines_.size()));
    // Back to the default comparison, which the depth and lit passes of the next frame count on.
    glDepthFunc(GL_LESS);
  }

  if (!caption.empty()) {
    // The caption at twice the font's size over a dark band; the font writes quads, drawn as two triangles.
    static char buffer[200000];
    // Twice the font's size, or smaller when the line would not fit the width.
    const float textWidth = float(stb_easy_font_width(const_cast<char *>(caption.c_str())));
    // The 16 pixels are a margin of 8 on both sides. At width 960, a text 400 wide gets the full
    // scale 2 and one 600 wide gets 944 / 600 = 1.57; below scale 1 it does not shrink, so a very
    // long line runs off the right edge.
    const float scale = std::fmin(2.0f, std::fmax(1.0f, (width - 16) / std::fmax(textWidth, 1.0f)));
    unsigned char white[4] = {255, 255, 255, 255};
    // Each quad takes four vertices of 16 bytes, so the buffer holds 3125 quads, and the font
    // stops writing when it is full.
    const int quads = stb_easy_font_print(0, 0, const_cast<char *>(caption.c_str()), white, buffer, sizeof buffer);
    struct TextVertex {
      float x, y, z;
      unsigned char c[4];
    };
    // TextVertex must match the font's 16-byte layout, and also the text attributes set in init().
    const TextVertex *q = reinterpret_cast<const TextVertex *>(buffer);
    std::vector<TextVertex> tris;
    // At scale 2 the band is 32 pixels high.
    const float bandHeight = 12 * scale + 8;
    const TextVertex band[4] = {{0, 0, 0, {0, 0, 0, 140}},
                                {float(width), 0, 0, {0, 0, 0, 140}},
                                {float(width), bandHeight, 0, {0, 0, 0, 140}},
                                {0, bandHeight, 0, {0, 0, 0, 140}}};
    // The band goes in first: triangles of one draw blend in order, so the letters come out on top
    // of it.
    tris.insert(tris.end(), {band[0], band[1], band[2], band[0], band[2], band[3]});
    for (int i = 0; i < quads; ++i) {
      TextVertex c[4];
      for (int k = 0; k < 4; ++k) {
        c[k] = q[4 * i + k];
        // Scaling comes before the shift, so the margins of 8 and 6 pixels stay the same at any
        // scale.
        c[k].x = c[k].x * scale + 8;
        c[k].y = c[k].y * scale + 6;
      }
      tris.insert(tris.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
    }
    // The caption lies flat at one depth over the finished picture, so the depth test would only
    // get in its way; blending lets the scene show through the band. Both are put back afterwards.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(textProgram_);
    glUniform2f(glGetUniformLocation(textProgram_, "uScreen"), float(width), float(height));
    glBindVertexArray(textVao_);
    glBindBuffer(GL_ARRAY_BUFFER, textVbo_);
    glBufferData(GL_ARRAY_BUFFER, tris.size() * sizeof(TextVertex), tris.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(tris.size()));
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace demo
