// What one visit of a hinge costs in the quick stepper's sweeps: its five rows one at a time, or the five as
// one joint block (dWorldSetQuickStepJointBlocks), and what is left of a step besides the sweeps.
//
// The chain is the `chain100` benchmark scene: 100 boxes of 1 x 0.2 x 0.2 m and 1 kg along x, each hinged
// to the next about y at their shared end, the first to the world, steps of 1/240 s, warm starting 0.9. The
// chain swings for 240 steps; then each form runs the same 48 steps from that state with few and with many
// sweeps, several rounds in turn, and the fastest round of each counts. A visit costs the difference of the
// two times over the difference of the sweeps, per hinge; the rest of a step is its time less its sweeps.
// Prints one line per form:
//
//   form=rows|blocks hinges=100 ns_per_hinge_visit=... setup_us_per_step=... us_per_step_at_<n>=...
//
// Usage: kyn_bench_joint_blocks [rounds]   (default 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <kyn/kyn.h>

namespace {

const int kLinks = 100;
const dReal kStep = dReal(1.0 / 240.0);
const int kFewSweeps = 4, kManySweeps = 24;
const int kTimedSteps = 48;

struct Chain {
  dWorldID world;
  std::vector<dBodyID> links;
};

Chain makeChain(bool blocks) {
  Chain chain;
  chain.world = dWorldCreate();
  dWorldSetGravity(chain.world, 0, 0, dReal(-9.81));
  dWorldSetERP(chain.world, dReal(0.2));
  dWorldSetCFM(chain.world, dReal(1e-5));
  dWorldSetQuickStepWarmStart(chain.world, dReal(0.9));
  dWorldSetQuickStepJointBlocks(chain.world, blocks ? 1 : 0);
  dWorldSetQuickStepNumIterations(chain.world, 12);
  dBodyID previous = nullptr;
  for (int i = 0; i < kLinks; ++i) {
    dBodyID b = dBodyCreate(chain.world);
    dMass m;
    dMassSetBoxTotal(&m, 1, 1, dReal(0.2), dReal(0.2));
    dBodySetMass(b, &m);
    dBodySetPosition(b, dReal(i) + dReal(0.5), 0, 10);
    dJointID j = dJointCreateHinge(chain.world, nullptr);
    dJointAttach(j, previous ? previous : b, previous ? b : nullptr);
    dJointSetHingeAnchor(j, dReal(i), 0, 10);
    dJointSetHingeAxis(j, 0, 1, 0);
    chain.links.push_back(b);
    previous = b;
  }
  for (int s = 0; s < 240; ++s) dWorldQuickStep(chain.world, kStep);
  return chain;
}

// Microseconds per step of kTimedSteps steps with `sweeps` sweeps, from the chain's state as it is (the
// bodies are put back afterwards, so every round starts from the same state; the joints' warm-start forces
// drift a little from round to round, which changes no cost).
double timeSteps(Chain &chain, int sweeps) {
  std::vector<dReal> saved;
  for (dBodyID b : chain.links) {
    const dReal *fields[4] = {dBodyGetPosition(b), dBodyGetQuaternion(b), dBodyGetLinearVel(b),
                              dBodyGetAngularVel(b)};
    for (int f = 0; f < 4; ++f) saved.insert(saved.end(), fields[f], fields[f] + 4);
  }
  dWorldSetQuickStepNumIterations(chain.world, sweeps);
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kTimedSteps; ++s) dWorldQuickStep(chain.world, kStep);
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < chain.links.size(); ++i) {
    const dReal *v = &saved[16 * i];
    dBodySetPosition(chain.links[i], v[0], v[1], v[2]);
    dBodySetQuaternion(chain.links[i], v + 4);
    dBodySetLinearVel(chain.links[i], v[8], v[9], v[10]);
    dBodySetAngularVel(chain.links[i], v[12], v[13], v[14]);
  }
  return us / kTimedSteps;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  dInitKYN();
  Chain forms[2] = {makeChain(false), makeChain(true)};
  double few[2] = {1e30, 1e30}, many[2] = {1e30, 1e30};
  for (int r = 0; r < rounds; ++r)
    for (int f = 0; f < 2; ++f) {
      few[f] = std::min(few[f], timeSteps(forms[f], kFewSweeps));
      many[f] = std::min(many[f], timeSteps(forms[f], kManySweeps));
    }
  for (int f = 0; f < 2; ++f) {
    const double perSweep = (many[f] - few[f]) / (kManySweeps - kFewSweeps);
    std::printf("form=%s hinges=%d ns_per_hinge_visit=%.1f setup_us_per_step=%.1f us_per_step_at_%d=%.1f "
                "us_per_step_at_%d=%.1f\n",
                f ? "blocks" : "rows", kLinks, 1000.0 * perSweep / kLinks, few[f] - kFewSweeps * perSweep,
                kFewSweeps, few[f], kManySweeps, many[f]);
    dWorldDestroy(forms[f].world);
  }
  dCloseKYN();
  return 0;
}
