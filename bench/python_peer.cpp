// The C side of the Python bulk-state benchmark: the scene and the loop of python/bench/bulk_state.py written
// against the C interface, so that the two can be timed side by side.
//
//   kyn_bench_python_peer [BODIES [STEPS]]      defaults: 1000 bodies, 1000 steps
//
// Prints one line: peer=c bodies=<n> steps=<n> seconds=<loop wall time> cpu_seconds=<loop processor time>
// checksum=<sum of final positions>. On a busy machine the processor time is the steadier of the two.
// Scene: spheres of radius 0.1 m in columns of a 10 x 10 grid above a plane, in a hash space, dropped into a
// pile. Each step collides the space (at most 4 contacts per pair, friction 0.5, contact joints attached to
// the geoms' bodies), takes one iterative step of 5 ms, empties the contact group and copies every body's
// position, quaternion and linear and angular velocity into float arrays.

#include <kyn/kyn.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <vector>

namespace {

struct Contacts {
  dWorldID world;
  dJointGroupID group;
  dSurfaceParameters surface;
  dContactGeom buffer[4];
};

void nearCallback(void *data, dGeomID o1, dGeomID o2) {
  Contacts *c = static_cast<Contacts *>(data);
  dBodyID b1 = dGeomGetBody(o1), b2 = dGeomGetBody(o2);
  if (!b1 && !b2) return;
  if (b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact)) return;
  const int n = dCollide(o1, o2, 4, c->buffer, sizeof(dContactGeom));
  for (int i = 0; i < n; ++i) {
    dContact contact;
    contact.surface = c->surface;
    contact.geom = c->buffer[i];
    contact.fdir1[0] = contact.fdir1[1] = contact.fdir1[2] = contact.fdir1[3] = 0;
    dJointID j = dJointCreateContact(c->world, c->group, &contact);
    dJointAttach(j, b1, b2);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 1000;
  dInitKYN2(0);
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, dReal(-9.81));
  dSpaceID space = dHashSpaceCreate(nullptr);
  dJointGroupID group = dJointGroupCreate(0);
  dGeomID ground = dCreatePlane(space, 0, 0, 1, 0);

  std::vector<dBodyID> bodies;
  std::vector<dGeomID> geoms;
  for (int i = 0; i < count; ++i) {
    dBodyID b = dBodyCreate(world);
    dMass m;
    dMassSetSphere(&m, 1000, dReal(0.1));
    dBodySetMass(b, &m);
    // Positions computed in double and rounded once, as the Python side does.
    const double x = (i % 10 - 4.5) * 0.25 + 0.01 * ((i * 7) % 5);
    const double y = ((i / 10) % 10 - 4.5) * 0.25 + 0.01 * ((i * 3) % 4);
    const double z = 0.15 + (i / 100) * 0.25;
    dBodySetPosition(b, (dReal)x, (dReal)y, (dReal)z);
    dGeomID g = dCreateSphere(space, dReal(0.1));
    dGeomSetBody(g, b);
    bodies.push_back(b);
    geoms.push_back(g);
  }

  Contacts contacts{};
  contacts.world = world;
  contacts.group = group;
  contacts.surface.mu = dReal(0.5);
  std::vector<float> pos(3 * count), quat(4 * count), lvel(3 * count), avel(3 * count);

  const std::clock_t cpuStart = std::clock();
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) {
    dSpaceCollide(space, &contacts, nearCallback);
    dWorldQuickStep(world, dReal(0.005));
    dJointGroupEmpty(group);
    for (int i = 0; i < count; ++i) {
      const dReal *p = dBodyGetPosition(bodies[i]);
      const dReal *q = dBodyGetQuaternion(bodies[i]);
      const dReal *v = dBodyGetLinearVel(bodies[i]);
      const dReal *w = dBodyGetAngularVel(bodies[i]);
      for (int k = 0; k < 3; ++k) {
        pos[3 * i + k] = p[k];
        lvel[3 * i + k] = v[k];
        avel[3 * i + k] = w[k];
      }
      for (int k = 0; k < 4; ++k) quat[4 * i + k] = q[k];
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;

  double checksum = 0;
  for (float v : pos) checksum += v;
  std::printf("peer=c bodies=%d steps=%d seconds=%.6f cpu_seconds=%.6f checksum=%.9g\n", count, steps, seconds,
              cpuSeconds, checksum);

  for (dGeomID g : geoms) dGeomDestroy(g);
  dGeomDestroy(ground);
  dSpaceDestroy(space);
  dJointGroupDestroy(group);
  dWorldDestroy(world);
  dCloseKYN();
  return 0;
}
