// Every misuse of the geom kernel ends the process with its own report.
#include "core/report.h"

#include <functional>
#include <string>

#include <kyn/collision_space.h>
#include <kyn/objects.h>

#include "collision/dispatch.h"
#include "support.h"

namespace {

using geomtest::BallLibrary;

// One row of a misuse table: a label for the failure message, the call to make, and a regular
// expression for the expected report. The call is wrapped in a function so that it runs only
// inside the death test.
struct Misuse {
  const char *what;
  std::function<void()> call;
  const char *report;
};

// Supplies one placeable geom without a body, one non-placeable geom, and a body that the tests
// may attach to.
class Misuses : public BallLibrary {
 protected:
  void SetUp() override {
    BallLibrary::SetUp();
    world = dWorldCreate();
    body = dBodyCreate(world);
    sphere = dCreateSphere(nullptr, 1);
    plane = dCreatePlane(nullptr, 0, 0, 1, 0);
  }
  void TearDown() override {
    dGeomDestroy(sphere);
    dGeomDestroy(plane);
    // The body needs no call of its own, because dWorldDestroy destroys the bodies still in the
    // world.
    dWorldDestroy(world);
    BallLibrary::TearDown();
  }
  void expectAll(const std::vector<Misuse> &misuses) {
    // EXPECT_DEATH runs the call in a child process, so the loop goes on after each expected exit
    // and changes made by the call do not reach this process. The report is matched as a regular
    // expression, hence the escaped parentheses in the tables.
    for (const Misuse &m : misuses) EXPECT_DEATH(m.call(), m.report) << m.what;
  }
  dWorldID world = nullptr;
  dBodyID body = nullptr;
  dGeomID sphere = nullptr, plane = nullptr;
};

TEST_F(Misuses, BadArguments) {
  dReal box[6];
  dContactGeom c;
  // The null contact array row collides the sphere with itself. Such a pair normally returns 0
  // contacts, so the row also shows that the arguments are checked before that early return. The
  // two class rows sit just outside the valid range, at dGeomNumClasses and at -1.
  expectAll({
      {"null geom", [] { dGeomGetClass(nullptr); }, "Bad argument\\(s\\) in dGeomGetClass\\(\\)"},
      {"null geom", [] { dGeomDestroy(nullptr); }, "Bad argument\\(s\\) in dGeomDestroy\\(\\)"},
      {"null geom", [&] { dGeomSetBody(nullptr, body); }, "Bad argument\\(s\\) in dGeomSetBody\\(\\)"},
      {"null geom", [] { dGeomMoved(nullptr); }, "Bad argument\\(s\\) in dGeomMoved\\(\\)"},
      {"null geom", [&] { dGeomGetAABB(nullptr, box); }, "Bad argument\\(s\\) in dGeomGetAABB\\(\\)"},
      {"null box", [&] { dGeomGetAABB(sphere, nullptr); }, "Bad argument\\(s\\) in dGeomGetAABB\\(\\)"},
      {"null rotation", [&] { dGeomSetRotation(sphere, nullptr); }, "Bad argument\\(s\\) in dGeomSetRotation\\(\\)"},
      {"null quaternion", [&] { dGeomSetQuaternion(sphere, nullptr); },
       "Bad argument\\(s\\) in dGeomSetQuaternion\\(\\)"},
      {"null offset quaternion", [&] { dGeomSetOffsetWorldQuaternion(sphere, nullptr); },
       "Bad argument\\(s\\) in dGeomSetOffsetWorldQuaternion\\(\\)"},
      {"null contact array", [&] { dCollide(sphere, sphere, 1, nullptr, sizeof(c)); },
       "Bad argument\\(s\\) in dCollide\\(\\)"},
      {"null second geom", [&] { dCollide(sphere, nullptr, 1, &c, sizeof(c)); },
       "Bad argument\\(s\\) in dCollide\\(\\)"},
      {"class out of range", [] { dSetColliderOverride(dGeomNumClasses, 0, nullptr); },
       "Bad argument\\(s\\) in dSetColliderOverride\\(\\)"},
      {"negative class", [] { dSetColliderOverride(0, -1, nullptr); },
       "Bad argument\\(s\\) in dSetColliderOverride\\(\\)"},
  });
}

TEST_F(Misuses, PoseOfANonPlaceableGeomOrOffsetWithoutBody) {
  // R needs no contents: the placeable and body checks must end the process before a rotation is
  // read or written.
  dMatrix3 R;
  // The plane rows fail for want of GEOM_PLACEABLE. The last two use the sphere, which is
  // placeable but has no body, so they get past that check and reach the next one.
  expectAll({
      {"set position", [&] { dGeomSetPosition(plane, 0, 0, 0); }, "geom must be placeable in dGeomSetPosition\\(\\)"},
      {"read rotation", [&] { dGeomGetRotation(plane); }, "geom must be placeable in dGeomGetRotation\\(\\)"},
      {"copy rotation", [&] { dGeomCopyRotation(plane, R); }, "geom must be placeable in dGeomCopyRotation\\(\\)"},
      {"attach", [&] { dGeomSetBody(plane, body); }, "geom must be placeable in dGeomSetBody\\(\\)"},
      {"offset", [&] { dGeomSetOffsetPosition(plane, 0, 0, 0); },
       "geom must be placeable in dGeomSetOffsetPosition\\(\\)"},
      {"clear offset", [&] { dGeomClearOffset(plane); }, "geom must be placeable in dGeomClearOffset\\(\\)"},
      {"offset off body", [&] { dGeomSetOffsetPosition(sphere, 1, 0, 0); },
       "geom must be on a body in dGeomSetOffsetPosition\\(\\)"},
      {"world offset off body", [&] { dGeomSetOffsetWorldRotation(sphere, R); },
       "geom must be on a body in dGeomSetOffsetWorldRotation\\(\\)"},
  });
  // Detaching a non-placeable geom from nothing is allowed.
  dGeomSetBody(plane, nullptr);
}

TEST_F(Misuses, CollideChecks) {
  dContactGeom c;
  dGeomID ball = makeBall(1, 0, 0, 0);
  // CONTACTS_UNIMPORTANT on its own leaves a contact count of 0 and must be refused like a plain
  // 0. The two class rows overwrite ball->type, one with a value below the table and one with the
  // first value past it.
  expectAll({
      {"no room", [&] { dCollide(sphere, ball, 0, &c, sizeof(c)); }, "no contacts requested in dCollide\\(\\)"},
      {"only the unimportant bit", [&] { dCollide(sphere, ball, int(CONTACTS_UNIMPORTANT), &c, sizeof(c)); },
       "no contacts requested in dCollide\\(\\)"},
      {"unset class of o1", [&] { ball->type = -1; dCollide(ball, sphere, 1, &c, sizeof(c)); },
       "bad o1 class number in dCollide\\(\\)"},
      {"class past the table in o2", [&] { ball->type = dGeomNumClasses; dCollide(sphere, ball, 1, &c, sizeof(c)); },
       "bad o2 class number in dCollide\\(\\)"},
  });
  // The type was overwritten only in the child processes, so this ball still has its real class
  // and can be destroyed normally.
  dGeomDestroy(ball);
}

// A plain TEST without the fixture, since the fixture would set up the collider table. The spheres
// are created and destroyed outside the death checks, so this also needs both to work without the
// table.
TEST(MisuseBeforeInitialisation, CollideAndOverrideNeedTheTable) {
  dGeomID s1 = dCreateSphere(nullptr, 1), s2 = dCreateSphere(nullptr, 1);
  dContactGeom c;
  EXPECT_DEATH(dCollide(s1, s2, 1, &c, sizeof(c)),
               "Please call KYN initialization \\(dInitKYN\\(\\) or similar\\) before using the library in "
               "dCollide\\(\\)");
  // dCollide answers with advice to the user, while the override setter fails an internal
  // assertion that names its module, so the two patterns differ.
  EXPECT_DEATH(dSetColliderOverride(0, 0, nullptr),
               "assertion \"colliders_initialized\" failed in dSetColliderOverride\\(\\) \\[collision_kernel\\]");
  dGeomDestroy(s1);
  dGeomDestroy(s2);
}

TEST_F(Misuses, SecondTableInitialisation) {
  // The fixture has already built the table, so one direct call is enough to be the second.
  EXPECT_DEATH(dInitColliders(), "assertion \"!colliders_initialized\" failed in dInitColliders\\(\\) "
                                 "\\[collision_kernel\\]");
}

// These two stubs only fill the required slots of a class, so that each broken class below fails
// for its one intended reason.
dColliderFn *noCollider(int) { return nullptr; }
void noAABB(dGeomID, dReal[6]) {}

TEST_F(Misuses, UserClassChecks) {
  // Each class breaks a single rule: a negative size, no collider function, or no box function.
  // The two trailing null pointers are the optional box test and destructor, and are not the cause
  // of the refusal.
  dGeomClass negative{-1, &noCollider, &noAABB, nullptr, nullptr};
  dGeomClass noColliderFn{0, nullptr, &noAABB, nullptr, nullptr};
  dGeomClass noBoxFn{0, &noCollider, nullptr, nullptr, nullptr};
  // The dCreateGeom rows try a space class, the first number past all classes, and the number
  // after the ball class, which has not been registered. The last row asks for class data of a
  // built-in sphere.
  expectAll({
      {"null class", [] { dCreateGeomClass(nullptr); }, "bad geom class in dCreateGeomClass\\(\\)"},
      {"negative size", [&] { dCreateGeomClass(&negative); }, "bad geom class in dCreateGeomClass\\(\\)"},
      {"no collider", [&] { dCreateGeomClass(&noColliderFn); }, "bad geom class in dCreateGeomClass\\(\\)"},
      {"no box", [&] { dCreateGeomClass(&noBoxFn); }, "bad geom class in dCreateGeomClass\\(\\)"},
      {"space class", [] { dCreateGeom(dLastSpaceClass); }, "not a custom class in dCreateGeom\\(\\)"},
      {"past the user range", [] { dCreateGeom(dGeomNumClasses); }, "not a custom class in dCreateGeom\\(\\)"},
      {"not registered", [&] { dCreateGeom(ballClassNum + 1); }, "not a custom class in dCreateGeom\\(\\)"},
      {"data of a sphere", [&] { dGeomGetClassData(sphere); }, "not a custom class in dGeomGetClassData\\(\\)"},
  });
}

// Moves attempted from a near callback while the space is being collided.
std::function<void(dGeomID)> insideCallback;
// dSpaceCollide takes a plain function pointer, which cannot hold a capturing lambda, so the
// action is passed through insideCallback. It must be set before the space is collided, and it
// receives the first geom of each pair.
void runInside(void *, dGeomID o1, dGeomID) { insideCallback(o1); }

TEST_F(Misuses, ChangingAGeomOfALockedSpace) {
  dSpaceID space = dSimpleSpaceCreate(nullptr);
  dBodyID other = dBodyCreate(world);
  // Unit balls 0.5 apart overlap, so the callback is sure to have a pair to run on; without one,
  // no action would be tried and no process would end.
  dGeomID b1 = makeBall(1, 0, 0, 0), b2 = makeBall(1, 0.5, 0, 0);
  dGeomSetBody(b1, body);  // on bodies, so that the offset setter gets as far as the lock check
  dGeomSetBody(b2, other);
  dSpaceAdd(space, b1);
  dSpaceAdd(space, b2);
  // Each action is legal on these geoms outside a collision, so the lock is the only reason left
  // to refuse it. dGeomMoved reports with its own wording.
  const struct {
    const char *what;
    std::function<void(dGeomID)> action;
    const char *report;
  } cases[] = {
      {"set position", [](dGeomID g) { dGeomSetPosition(g, 1, 1, 1); },
       "invalid operation for geom in locked space in dGeomSetPosition\\(\\)"},
      {"attach", [&](dGeomID g) { dGeomSetBody(g, body); },
       "invalid operation for geom in locked space in dGeomSetBody\\(\\)"},
      {"offset", [&](dGeomID g) { dGeomSetOffsetPosition(g, 0, 0, 1); },
       "invalid operation for geom in locked space in dGeomSetOffsetPosition\\(\\)"},
      {"category bits", [](dGeomID g) { dGeomSetCategoryBits(g, 1); },
       "invalid operation for geom in locked space in dGeomSetCategoryBits\\(\\)"},
      {"collide bits", [](dGeomID g) { dGeomSetCollideBits(g, 1); },
       "invalid operation for geom in locked space in dGeomSetCollideBits\\(\\)"},
      {"moved", [](dGeomID g) { dGeomMoved(g); }, "invalid operation for locked space in dGeomMoved\\(\\)"},
  };
  // Each fatal action ends a child process in the middle of the collision, so the space here is
  // never left locked and serves for all rounds.
  for (const auto &c : cases) {
    insideCallback = c.action;
    EXPECT_DEATH(dSpaceCollide(space, nullptr, &runInside), c.report) << c.what;
  }
  // Reading and the enable switch are allowed inside the callback.
  insideCallback = [](dGeomID g) {
    dReal box[6];
    dGeomGetAABB(g, box);
    dGeomDisable(g);
    dGeomEnable(g);
  };
  // Run without EXPECT_DEATH, in the test process itself: a refusal of any of the three calls
  // would end the test program.
  dSpaceCollide(space, nullptr, &runInside);
  dSpaceDestroy(space);
}

}  // namespace
