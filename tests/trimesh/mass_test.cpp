// Mass properties of closed meshes against the closed forms of the solids they describe.
#include "support.h"

namespace {

using meshtest::Mesh;

class MeshMass : public meshtest::Library {};

// A closed box mesh of sides 1 x 2 x 3 around (5, 0, 0), density 2: mass 12, c = (5, 0, 0), inertia about the
// origin = the box's own, m (l_j^2 + l_k^2) / 12 on the diagonal, plus m (|c|^2 delta - c c^T).
TEST_F(MeshMass, BoxMeshMatchesTheSolidBox) {
  Mesh m;
  meshtest::box(m, 1, 2, 3, 5, 0, 0);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dMass mass;
  dMassSetTrimesh(&mass, 2, g);
  EXPECT_NEAR(mass.mass, 12, 1e-4);
  EXPECT_NEAR(mass.c[0], 5, 1e-5);
  EXPECT_NEAR(mass.c[1], 0, 1e-5);
  EXPECT_NEAR(mass.c[2], 0, 1e-5);
  const double Ixx = 12 * (4 + 9) / 12.0, Iyy = 12 * (1 + 9) / 12.0 + 12 * 25, Izz = 12 * (1 + 4) / 12.0 + 12 * 25;
  EXPECT_NEAR(mass.I[0], Ixx, 1e-3);
  EXPECT_NEAR(mass.I[5], Iyy, 2e-3);
  EXPECT_NEAR(mass.I[10], Izz, 2e-3);
  for (int i : {1, 2, 4, 6, 8, 9}) EXPECT_NEAR(mass.I[i], 0, 1e-3) << i;
  EXPECT_EQ(dMassCheck(&mass), 1);

  // Translated back by -c, the distribution is the centred box of dMassSetBox.
  dMass centred;
  dMassSetBox(&centred, 2, 1, 2, 3);
  dMassTranslate(&mass, -5, 0, 0);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(mass.I[i], centred.I[i], 2e-3) << i;

  // Where the geom stands, by total mass.
  dGeomSetPosition(g, 1, 2, 3);
  dMassSetTrimeshTotal(&mass, 24, g);
  EXPECT_NEAR(mass.mass, 24, 1e-4);
  EXPECT_NEAR(mass.c[0], 6, 1e-5);
  EXPECT_NEAR(mass.c[1], 2, 1e-5);
  EXPECT_NEAR(mass.c[2], 3, 1e-5);
  dGeomDestroy(g);
}

// An icosphere of radius 1 holds a little less than the ball; its mass and inertia follow the ball's to
// within that volume error (the inertia of a solid ball is 2/5 m r^2).
TEST_F(MeshMass, IcosphereMatchesTheBallWithinItsVolumeError) {
  Mesh m;
  meshtest::icosphere(m, 1, 4);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dMass mass;
  dMassSetTrimesh(&mass, 1, g);
  const double ball = 4.0 / 3.0 * M_PI;
  const double volumeError = 1 - mass.mass / ball;
  EXPECT_GT(volumeError, 0);
  EXPECT_LT(volumeError, 0.01);
  dMass ref;
  dMassSetSphere(&ref, 1, 1);
  for (int i : {0, 5, 10}) {
    EXPECT_NEAR(mass.I[i] / ref.I[i], 1, 2.5 * volumeError) << i;
    EXPECT_NEAR(mass.I[i], 0.4 * mass.mass, 0.4 * mass.mass * volumeError) << i;
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mass.c[k], 0, 1e-5);
  dGeomDestroy(g);
}

TEST_F(MeshMass, InsideOutMeshHasNegativeMass) {
  Mesh m;
  meshtest::box(m, 1, 1, 1);
  for (std::size_t t = 0; t < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
  dGeomID g = dCreateTriMesh(nullptr, m.build(), nullptr, nullptr, nullptr);
  dSetMessageHandler([](int, const char *, va_list) {});
  dMass mass;
  dMassSetTrimesh(&mass, 1, g);
  dSetMessageHandler(nullptr);
  EXPECT_NEAR(mass.mass, -1, 1e-5);
  dGeomDestroy(g);
}

using MeshMassDeath = MeshMass;

TEST_F(MeshMassDeath, ArgumentsAreChecked) {
  dMass mass;
  dGeomID s = dCreateSphere(nullptr, 1);
  EXPECT_DEATH(dMassSetTrimesh(nullptr, 1, s), "Bad argument\\(s\\) in dMassSetTrimesh\\(\\)");
  EXPECT_DEATH(dMassSetTrimesh(&mass, 1, s), "argument not a trimesh in dMassSetTrimesh\\(\\)");
  EXPECT_DEATH(dMassSetTrimeshTotal(&mass, 1, nullptr), "argument not a trimesh in dMassSetTrimeshTotal\\(\\)");
  dGeomDestroy(s);
}

}  // namespace
