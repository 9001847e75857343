// The world structure check: silent on worlds built through the interface, loud on each kind of damage.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <kyn/kyn.h>

#include "joints/joint.h"
#include "world/records.h"

namespace {

// Runs the structure check after each stage of building, rewiring and tearing down a world, then
// damages a world in one way per case and expects the matching message. Here the joints cover two
// bodies, a null second end and a null first end, and b is destroyed while a joint is still
// attached to it.
TEST(WorldCheck, WorldsBuiltThroughTheInterfacePass) {
  dWorldID w = dWorldCreate();
  dWorldCheck(w);
  dBodyID a = dBodyCreate(w), b = dBodyCreate(w), c = dBodyCreate(w);
  dJointID j1 = dJointCreateBall(w, nullptr), j2 = dJointCreateHinge(w, nullptr);
  dJointID j3 = dJointCreateSlider(w, nullptr);
  dJointAttach(j1, a, b);
  dJointAttach(j2, b, nullptr);
  dJointAttach(j3, nullptr, c);
  dWorldCheck(w);
  dJointAttach(j1, c, a);
  dBodyDestroy(b);
  dWorldCheck(w);
  dJointDestroy(j3);
  dWorldCheck(w);
  dWorldDestroy(w);
}

TEST(WorldCheckDeathTest, DamageIsReported) {
  struct Case {
    const char *message;
    void (*damage)(dxWorld *w, dxBody *a, dxBody *b, dxJoint *j);
  };
  const Case cases[] = {
      {"body list has loops", [](dxWorld *w, dxBody *, dxBody *, dxJoint *) { w->firstbody->next->next = w->firstbody; }},
      {"bad tome pointer in body list", [](dxWorld *w, dxBody *, dxBody *, dxJoint *) { w->firstbody->next->tome = nullptr; }},
      {"body count incorrect", [](dxWorld *w, dxBody *, dxBody *, dxJoint *) { w->nb++; }},
      {"joint count incorrect", [](dxWorld *w, dxBody *, dxBody *, dxJoint *) { w->nj--; }},
      {"bad world pointer in joint list", [](dxWorld *, dxBody *, dxBody *, dxJoint *j) { j->world = nullptr; }},
      {"joint not in joint list of attached body", [](dxWorld *, dxBody *a, dxBody *, dxJoint *) { a->firstjoint = nullptr; }},
      {"bad body pointer in joint node of body list \\(1\\)",
       [](dxWorld *, dxBody *, dxBody *, dxJoint *j) { j->node[1].body = j->node[0].body; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets a new world. The damage happens only in the death test's child process, so
    // the parent's copy stays whole and can be destroyed normally afterwards.
    dWorldID w = dWorldCreate();
    dBodyID a = dBodyCreate(w), b = dBodyCreate(w);
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, a, b);
    EXPECT_DEATH(
        {
          c.damage(w, a, b, j);
          dWorldCheck(w);
        },
        c.message);
    dWorldDestroy(w);
  }
}

// The stress test never returns on its own: stopped from outside after a second, it has found nothing.
TEST(WorldCheckDeathTest, DataStructureStressTestRunsUntilStopped) {
  // SIGALRM ends a process by default, so dying from that signal shows that no check had aborted
  // the run earlier.
  EXPECT_EXIT(
      {
        alarm(1);
        dTestDataStructures();
      },
      ::testing::KilledBySignal(SIGALRM), "");
}

}  // namespace
