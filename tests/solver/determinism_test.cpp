// Golden hashes of whole scenes: the full state of every body after a few hundred steps, under each stepper.
// A change that claims to keep behaviour (a move, a refactor, a faster kernel computing the same sums) keeps
// these hashes; a change of results must update them on purpose.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <kyn/kyn.h>

namespace {

// Builds small scenes, advances them a fixed number of equal steps and boils the final body state
// down to one 64-bit number. A builder function fills a World with shapes, bodies and joints,
// run() alternates collision and stepping, and hash() reads the bodies in the order they were
// added. One test compares the number with a recorded table, the other with what a forked child
// sends through a pipe. Both seed the random generator before building, because the comparison is
// exact and has no tolerance.
enum class Stepper { Exact, Quick };

struct World {
  dWorldID world = nullptr;
  dSpaceID space = nullptr;
  dJointGroupID contacts = nullptr;
  std::vector<dBodyID> bodies;
  // Friction for every contact of the scene; a builder may change it before run(), as buildArena
  // does.
  dReal mu = 0.8f;

  World() {
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, 0, -9.81f);
    dWorldSetCFM(world, 1e-5f);
    dWorldSetERP(world, 0.2f);
    dWorldSetContactSurfaceLayer(world, 0.001f);
    dWorldSetQuickStepNumIterations(world, 20);
  }
  ~World() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }

  // Bodies must be created through here to count: hash() sees only what is in the list, and the
  // push order is part of the result. A null geom gives a body that never collides.
  dBodyID body(dGeomID g, const dMass &m, dReal x, dReal y, dReal z) {
    dBodyID b = dBodyCreate(world);
    dBodySetMass(b, &m);
    dBodySetPosition(b, x, y, z);
    if (g) dGeomSetBody(g, b);
    bodies.push_back(b);
    return b;
  }
  dBodyID box(dReal lx, dReal ly, dReal lz, dReal x, dReal y, dReal z) {
    dMass m;
    dMassSetBoxTotal(&m, 1, lx, ly, lz);
    return body(dCreateBox(space, lx, ly, lz), m, x, y, z);
  }
  dBodyID sphere(dReal r, dReal x, dReal y, dReal z) {
    dMass m;
    dMassSetSphereTotal(&m, 1, r);
    return body(dCreateSphere(space, r), m, x, y, z);
  }
  dBodyID capsule(dReal r, dReal len, dReal x, dReal y, dReal z) {
    dMass m;
    dMassSetCapsuleTotal(&m, 1, 3, r, len);
    return body(dCreateCapsule(space, r, len), m, x, y, z);
  }

  static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
    World *self = static_cast<World *>(data);
    dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
    // Bodies already held together by a real joint get no contacts, which would fight that joint.
    // Contact joints are excluded from the check, so contacts made earlier in the same pass don't
    // suppress others. Static geoms have a null body and skip the test.
    if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
    dContact contact[4];
    // The stride is the size of a whole dContact, so each result lands in the geom member of its
    // own array element.
    const int n = dCollide(o1, o2, 4, &contact[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      contact[i].surface.mode = dContactApprox1;
      contact[i].surface.mu = self->mu;
      dJointID j = dJointCreateContact(self->world, self->contacts, &contact[i]);
      dJointAttach(j, b1, b2);
    }
  }

  void run(Stepper stepper, int steps, dReal h) {
    for (int i = 0; i < steps; ++i) {
      dSpaceCollide(space, this, &World::nearCallback);
      if (stepper == Stepper::Exact)
        dWorldStep(world, h);
      else
        dWorldQuickStep(world, h);
      // Contacts last for one step only; without this, stale ones would pile up beside those found
      // by the next collision pass.
      dJointGroupEmpty(contacts);
    }
  }

  // FNV-1a over the bytes of every body's position, rotation, quaternion and velocities.
  uint64_t hash() const {
    uint64_t h = 1469598103934665603ull;
    // The running value carries over between calls, so the order of bodies and of fields matters.
    // Working on raw bytes makes even 0.0 and -0.0 differ.
    auto mix = [&h](const dReal *v, int n) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(v);
      for (size_t i = 0; i < n * sizeof(dReal); ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (dBodyID b : bodies) {
      mix(dBodyGetPosition(b), 3);
      const dReal *R = dBodyGetRotation(b);
      // Rotation rows are four reals apart, starting at 0, 4 and 8; the fourth is padding and is
      // left out.
      for (int r = 0; r < 3; ++r) mix(R + 4 * r, 3);
      mix(dBodyGetQuaternion(b), 4);
      mix(dBodyGetLinearVel(b), 3);
      mix(dBodyGetAngularVel(b), 3);
    }
    return h;
  }
};

// Each level has one box fewer than the one below and is shifted by half a box, so a box straddles
// two beneath it. With three levels the rows start at x = -3, -2.5 and -2, and 3 + 2 + 1 = 6 boxes
// are stacked face to face.
void buildPyramid(World &w, int levels) {
  dCreatePlane(w.space, 0, 0, 1, 0);
  for (int level = 0; level < levels; ++level)
    for (int k = 0; k < levels - level; ++k) w.box(1, 1, 1, k + 0.5f * level - 3, 0, 0.5f + level);
}

// The exact stepper's cost grows with the cube of an island's rows: it gets the smaller pyramid.
void buildPyramid6(World &w) { buildPyramid(w, 6); }
void buildPyramid3(World &w) { buildPyramid(w, 3); }

void buildArena(World &w) {
  w.mu = 0.5f;
  dCreatePlane(w.space, 0, 0, 1, 0);
  const dReal half = 3.5f;
  // Walls are geoms without a body, hence immovable. A centre at 3.5 + 0.5 = 4 with thickness 1
  // puts the inner face at 3.5, and a length of 2 * 3.5 + 2 = 9 reaches past the corners.
  dGeomSetPosition(dCreateBox(w.space, 1, 2 * half + 2, 6), half + 0.5f, 0, 3);
  dGeomSetPosition(dCreateBox(w.space, 1, 2 * half + 2, 6), -half - 0.5f, 0, 3);
  dGeomSetPosition(dCreateBox(w.space, 2 * half + 2, 1, 6), 0, half + 0.5f, 3);
  dGeomSetPosition(dCreateBox(w.space, 2 * half + 2, 1, 6), 0, -half - 0.5f, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) w.sphere(0.5f, (i - 1) * 1.1f + 0.01f * k, (j - 1) * 1.1f, 1 + 1.1f * k);
}

// Links are 1 long and centred at i + 0.5, so the hinge at x = i sits where two links meet. The
// first link has no predecessor and hangs from the static world. No geoms are made, so this scene
// exercises joints alone.
void buildChain(World &w) {
  const int links = 20;
  dBodyID previous = nullptr;
  for (int i = 0; i < links; ++i) {
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, 0.2f, 0.2f);
    dBodyID b = w.body(nullptr, m, i + 0.5f, 0, 10);
    dJointID j = dJointCreateHinge(w.world, nullptr);
    dJointAttach(j, b, previous);
    dJointSetHingeAnchor(j, i, 0, 10);
    dJointSetHingeAxis(j, 0, 1, 0);
    previous = b;
  }
}

// Every joint type of the library and every shape, resting on and falling onto each other.
void buildMixed(World &w) {
  dCreatePlane(w.space, 0, 0, 1, 0);
  dBodyID base = w.box(2, 2, 0.5f, 0, 0, 0.25f);
  dBodyID arm = w.capsule(0.1f, 1, 0, 0, 1.5f);
  dJointID hinge = dJointCreateHinge(w.world, nullptr);
  dJointAttach(hinge, arm, base);
  dJointSetHingeAnchor(hinge, 0, 0, 0.6f);
  dJointSetHingeAxis(hinge, 1, 0, 0);
  dJointSetHingeParam(hinge, dParamLoStop, -0.5f);
  dJointSetHingeParam(hinge, dParamHiStop, 0.5f);
  // The motor drives towards speed 1 with at most 2 of torque, so it works together with the stops
  // at -0.5 and 0.5.
  dJointSetHingeParam(hinge, dParamVel, 1);
  dJointSetHingeParam(hinge, dParamFMax, 2);
  dBodyID ball = w.sphere(0.2f, 0.3f, 0, 2.4f);
  dJointID socket = dJointCreateBall(w.world, nullptr);
  dJointAttach(socket, ball, arm);
  dJointSetBallAnchor(socket, 0, 0, 2.1f);
  dBodyID sled = w.box(0.4f, 0.4f, 0.4f, 2, 0, 0.2f);
  dJointID slider = dJointCreateSlider(w.world, nullptr);
  dJointAttach(slider, sled, nullptr);
  dJointSetSliderAxis(slider, 1, 0, 0);
  dJointSetSliderParam(slider, dParamLoStop, -0.5f);
  dJointSetSliderParam(slider, dParamHiStop, 0.5f);
  // The initial speed pushes the sled along its axis towards the upper stop at 0.5.
  dBodySetLinearVel(sled, 2, 0, 0);
  dBodyID glued = w.box(0.3f, 0.3f, 0.3f, 2, 0, 0.6f);
  dJointID fixed = dJointCreateFixed(w.world, nullptr);
  dJointAttach(fixed, glued, sled);
  // Must follow the attach and the positioning: it records the current relative pose as the one to
  // hold.
  dJointSetFixed(fixed);
  // This joint constrains nothing, but it links the two bodies, so nearCallback makes no contacts
  // between them.
  dJointAttach(dJointCreateNull(w.world, nullptr), glued, ball);
  for (int i = 0; i < 6; ++i) {
    // Shapes alternate sphere, box, capsule, spread from x = -1.5 to 1.5 and from z = 1 to 4.5, so
    // they land at different times.
    dBodyID falling = (i % 3 == 0)   ? w.sphere(0.25f, -1.5f + 0.6f * i, 1, 1 + 0.7f * i)
                      : (i % 3 == 1) ? w.box(0.5f, 0.3f, 0.4f, -1.5f + 0.6f * i, 1, 1 + 0.7f * i)
                                     : w.capsule(0.15f, 0.5f, -1.5f + 0.6f * i, 1, 1 + 0.7f * i);
    dBodySetAngularVel(falling, 0.3f * i, -0.2f, 0.1f);
  }
}

struct Golden {
  const char *scene;
  void (*build)(World &);
  Stepper stepper;
  int steps;
  dReal h;
  uint64_t hash;
};

class Determinism : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dInitKYN2(0), 1); }
  void TearDown() override { dCloseKYN(); }
};

TEST_F(Determinism, ScenesReproduceTheirGoldenHashes) {
  const Golden table[] = {
      {"pyramid", buildPyramid3, Stepper::Exact, 300, 1 / 60.f, 0x1300ba77d2d82ef5ull},
      {"pyramid", buildPyramid6, Stepper::Quick, 300, 1 / 60.f, 0x9dfcb8661172b872ull},
      {"arena", buildArena, Stepper::Exact, 200, 1 / 60.f, 0xbc7535723a9fe375ull},
      {"arena", buildArena, Stepper::Quick, 300, 1 / 60.f, 0xc0f597d0d94d8203ull},
      {"chain", buildChain, Stepper::Exact, 300, 1 / 240.f, 0x91e6cb069c6396d3ull},
      {"chain", buildChain, Stepper::Quick, 300, 1 / 240.f, 0xa1e22fe8af780eb5ull},
      {"mixed", buildMixed, Stepper::Exact, 300, 1 / 60.f, 0x8d753e44d6cd5ec2ull},
      {"mixed", buildMixed, Stepper::Quick, 300, 1 / 60.f, 0x96ecc0b18bfc1111ull},
  };
  for (const Golden &g : table) {
    SCOPED_TRACE(std::string(g.scene) + (g.stepper == Stepper::Exact ? " exact" : " quick"));
    // Reseeding for each scene keeps its hash independent of the table order and of the numbers
    // drawn by earlier scenes.
    dRandSetSeed(0);
    World w;
    g.build(w);
    w.run(g.stepper, g.steps, g.h);
    const uint64_t hash = w.hash();
    // A mismatch doesn't end the loop, so one run shows every scene whose hash changed.
    EXPECT_EQ(hash, g.hash);
  }
}

// A world stepped in another process, with its own heap layout and its own library state, ends in the same
// bits. (The golden hashes above are shared by the optimised and the sanitizer builds, which therefore agree
// too.)
TEST_F(Determinism, AnotherProcessReachesTheSameState) {
  // Parent and child call the same code, and the seed is set inside it, so neither depends on
  // earlier use of the generator.
  auto run = [] {
    dRandSetSeed(0);
    World w;
    buildMixed(w);
    w.run(Stepper::Quick, 200, 1 / 60.f);
    return w.hash();
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The child's heap differs from the parent's: allocate and keep some blocks before building.
    std::vector<std::vector<char>> ballast;
    // These 49 blocks, from 977 to 47873 bytes, stay allocated while the scene runs.
    for (int i = 1; i < 50; ++i) ballast.emplace_back(size_t(i) * 977);
    const uint64_t hash = run();
    // Leaves without running the test framework's teardown or exit handlers, which belong to the
    // parent. The exit code is 0 only if all eight bytes were written.
    _exit(write(fds[1], &hash, sizeof hash) == sizeof hash ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies early gives end of file here, so the
  // read fails its check instead of blocking forever.
  close(fds[1]);
  uint64_t childHash = 0;
  ASSERT_EQ(read(fds[0], &childHash, sizeof childHash), ssize_t(sizeof childHash));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Zero means a normal exit with code 0; a signal or a short write gives another value.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(), childHash);
}

}  // namespace
