// The cost of the iterative stepper's sweeps, row by row and in batches of rows that share no body, on a
// resting scene.
//
//   kyn_bench_sweeps [SCENE [ROUNDS]]     SCENE = pyramid20 (default), spheres8k, chain100 or another scene
//
// The scene is built and stepped for two seconds with warm starting on, so that it is at rest. From then on
// every measured step starts from that same state (poses and velocities put back, the same contacts found
// again) and only dWorldQuickStep is timed, at 0 and at 40 sweeps, row by row and batched, the four variants
// taking turns in every round. The quickest round is kept for each, and the line reports
//   rows           the rows of the step
//   ns_per_row_visit_scalar, ns_per_row_visit_batched
//                  (T(40) - T(0)) / (40 rows): the cost of one row in one sweep
//   setup_us_batched_extra
//                  T_batched(0) - T_scalar(0): what colouring the rows into batches and laying them out adds
//                  to a step
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <kyn/kyn.h>

#include "joints/joint.h"
#include "scenes/scenes.h"
#include "world/records.h"

namespace {

using namespace kyn_scenes;

struct BodyState {
  dReal pos[3], q[4], lvel[3], avel[3];
};

std::vector<BodyState> saveState(const Scene &s) {
  std::vector<BodyState> state(s.bodies.size());
  for (size_t i = 0; i < s.bodies.size(); ++i) {
    dBodyID b = s.bodies[i];
    std::copy(dBodyGetPosition(b), dBodyGetPosition(b) + 3, state[i].pos);
    std::copy(dBodyGetQuaternion(b), dBodyGetQuaternion(b) + 4, state[i].q);
    std::copy(dBodyGetLinearVel(b), dBodyGetLinearVel(b) + 3, state[i].lvel);
    std::copy(dBodyGetAngularVel(b), dBodyGetAngularVel(b) + 3, state[i].avel);
  }
  return state;
}

void restoreState(Scene &s, const std::vector<BodyState> &state) {
  for (size_t i = 0; i < s.bodies.size(); ++i) {
    dBodyID b = s.bodies[i];
    const BodyState &st = state[i];
    dBodySetPosition(b, st.pos[0], st.pos[1], st.pos[2]);
    dBodySetQuaternion(b, st.q);
    dBodySetLinearVel(b, st.lvel[0], st.lvel[1], st.lvel[2]);
    dBodySetAngularVel(b, st.avel[0], st.avel[1], st.avel[2]);
  }
}

int countRows(dWorldID w) {
  int rows = 0;
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) {
    dxJoint::Info1 info;
    j->getInfo1(&info);
    rows += info.m;
  }
  return rows;
}

// One timed step from the saved state (microseconds).
double timedStep(Scene &s, const std::vector<BodyState> &state, bool batched, int sweeps) {
  restoreState(s, state);
  dWorldSetQuickStepBatchedRows(s.world, batched);
  dWorldSetQuickStepNumIterations(s.world, sweeps);
  if (s.space) dSpaceCollide(s.space, &s, &Scene::nearCallback);
  const auto t0 = std::chrono::steady_clock::now();
  dWorldQuickStep(s.world, s.stepSize);
  const auto t1 = std::chrono::steady_clock::now();
  dJointGroupEmpty(s.contacts);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// The quickest of the rounds: on a shared machine other work only ever adds to a round's time.
double quickest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "pyramid20";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 100;
  const SceneDef *def = findScene(name);
  if (!def || rounds < 1) {
    std::fprintf(stderr, "usage: kyn_bench_sweeps [SCENE [ROUNDS]]\n");
    return 2;
  }
  dInitKYN2(0);
  dRandSetSeed(0);
  Scene *s = def->build();
  dWorldSetQuickStepWarmStart(s->world, dReal(0.9));
  const int settle = int(2 / s->stepSize);
  for (int i = 0; i < settle; ++i) s->step();
  const std::vector<BodyState> state = saveState(*s);

  // The rows and the batches of the step that is measured.
  if (s->space) dSpaceCollide(s->space, s, &Scene::nearCallback);
  const int rows = countRows(s->world);
  dJointGroupEmpty(s->contacts);

  const int deep = 40;
  std::vector<double> times[2][2];  // [batched][deep]
  for (int r = 0; r < rounds; ++r)
    for (int batched = 0; batched < 2; ++batched)
      for (int d = 0; d < 2; ++d) times[batched][d].push_back(timedStep(*s, state, batched, d ? deep : 0));
  double ns[2];
  for (int batched = 0; batched < 2; ++batched)
    ns[batched] = 1000 * (quickest(times[batched][1]) - quickest(times[batched][0])) / (double(deep) * rows);
  std::printf("scene=%s rows=%d ns_per_row_visit_scalar=%.2f ns_per_row_visit_batched=%.2f ratio=%.2f "
              "setup_us_batched_extra=%.1f step0_us_scalar=%.1f step0_us_batched=%.1f rounds=%d\n",
              name, rows, ns[0], ns[1], ns[1] / ns[0], quickest(times[1][0]) - quickest(times[0][0]),
              quickest(times[0][0]), quickest(times[1][0]), rounds);
  delete s;
  dCloseKYN();
  return 0;
}
