// The joint framework: attachment and adjacency, destruction, groups, connectivity queries, feedback and
// the argument checks of the life-cycle functions.
#include <vector>

#include "support.h"
#include "joints/hinge.h"

using namespace jointtest;

namespace {

// Joints named by a body's node list, head first, with the body each node names.
std::vector<std::pair<dJointID, dBodyID>> adjacency(dBodyID b) {
  // A node hangs in one body's list but names the body on the far side of the joint, so a joint
  // between b1 and b2 shows up as {j, b2} under b1. A null body in the pair stands for the world.
  std::vector<std::pair<dJointID, dBodyID>> out;
  for (dxJointNode *n = b->firstjoint; n; n = n->next) out.push_back({n->joint, n->body});
  return out;
}

using Framework = JointWorld;

// The adjacency lists are checked from both ends after each attach, because a link left behind on
// either body would keep the joint reachable from a body it no longer holds.
TEST_F(Framework, AttachLinksBothBodiesAndReattachMovesTheLinks) {
  dBodyID b3 = dBodyCreate(world);
  dJointID j = dJointCreateBall(world, nullptr);
  EXPECT_EQ(dJointGetNumBodies(j), 0);

  dJointAttach(j, b1, b2);
  EXPECT_EQ(dJointGetNumBodies(j), 2);
  EXPECT_EQ(dJointGetBody(j, 0), b1);
  EXPECT_EQ(dJointGetBody(j, 1), b2);
  EXPECT_EQ(adjacency(b1), (std::vector<std::pair<dJointID, dBodyID>>{{j, b2}}));
  EXPECT_EQ(adjacency(b2), (std::vector<std::pair<dJointID, dBodyID>>{{j, b1}}));

  // Re-attaching first detaches: b1 loses its node, b3 gains one.
  dJointAttach(j, b3, b2);
  EXPECT_TRUE(adjacency(b1).empty());
  EXPECT_EQ(adjacency(b3), (std::vector<std::pair<dJointID, dBodyID>>{{j, b2}}));
  EXPECT_EQ(adjacency(b2), (std::vector<std::pair<dJointID, dBodyID>>{{j, b3}}));

  // New nodes go to the head of a body's list.
  dJointID k = dJointCreateHinge(world, nullptr);
  dJointAttach(k, b2, nullptr);
  // k was attached last, so it comes before j, and its node names no body because its other side
  // is the world. Attaching k leaves j's entry as it was.
  EXPECT_EQ(adjacency(b2), (std::vector<std::pair<dJointID, dBodyID>>{{k, nullptr}, {j, b3}}));
  EXPECT_EQ(dBodyGetNumJoints(b2), 2);
}

// The joint keeps its only body in node[0], whichever side the caller passed it on. dJOINT_REVERSE
// records that the two were swapped, and dJointGetBody uses the caller's order, so the body given
// second still reads back at index 1.
TEST_F(Framework, AttachToTheWorldOnEitherSideKeepsTheBodyFirst) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, nullptr, b2);
  EXPECT_EQ(dJointGetBody(j, 0), nullptr);
  EXPECT_EQ(dJointGetBody(j, 1), b2);
  EXPECT_EQ(dJointGetNumBodies(j), 1);
  EXPECT_EQ(j->node[0].body, b2);
  EXPECT_EQ(j->node[1].body, nullptr);
  EXPECT_TRUE(j->flags & dJOINT_REVERSE);

  // Attaching in the natural order must clear the flag left by the previous attach, or the getters
  // would go on swapping the sides. The single list entry shows that the old node was unlinked
  // first.
  dJointAttach(j, b2, nullptr);
  EXPECT_EQ(dJointGetBody(j, 0), b2);
  EXPECT_EQ(dJointGetBody(j, 1), nullptr);
  EXPECT_EQ(j->node[0].body, b2);
  EXPECT_FALSE(j->flags & dJOINT_REVERSE);
  EXPECT_EQ(adjacency(b2).size(), 1u);

  // An index outside 0 and 1, negative or huge, yields null.
  for (int index : {2, -1, 1 << 30}) EXPECT_EQ(dJointGetBody(j, index), nullptr) << index;
}

TEST_F(Framework, DetachingAttachKeepsStoredGeometry) {
  dBodySetPosition(b1, 1, 2, 3);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, b1, nullptr);
  dJointSetHingeAnchor(j, 2, 2, 3);
  dJointSetHingeAxis(j, 0, 1, 0);
  const dxJointHinge *h = static_cast<dxJointHinge *>(j);
  // Four slots of four values each: anchor1, anchor2, axis1 and qrel. The comparisons after the
  // detach are bytewise, so even a recomputation that only changed rounding would fail.
  dReal before[16];
  std::memcpy(before, h->anchor1, sizeof(dVector3));
  std::memcpy(before + 4, h->anchor2, sizeof(dVector3));
  std::memcpy(before + 8, h->axis1, sizeof(dVector3));
  std::memcpy(before + 12, h->qrel, sizeof(dQuaternion));

  dJointAttach(j, nullptr, nullptr);
  EXPECT_EQ(dJointGetNumBodies(j), 0);
  // A null first body sets the flag even when the second is null too, so a fully detached joint
  // also counts as reversed.
  EXPECT_TRUE(j->flags & dJOINT_REVERSE);
  EXPECT_TRUE(adjacency(b1).empty());
  EXPECT_EQ(0, std::memcmp(before, h->anchor1, sizeof(dVector3)));
  EXPECT_EQ(0, std::memcmp(before + 4, h->anchor2, sizeof(dVector3)));
  EXPECT_EQ(0, std::memcmp(before + 8, h->axis1, sizeof(dVector3)));
  EXPECT_EQ(0, std::memcmp(before + 12, h->qrel, sizeof(dQuaternion)));
  EXPECT_EQ(h->anchor1[0], 1);  // (2, 2, 3) seen from the body at (1, 2, 3)
}

TEST_F(Framework, ReattachingCarriesTheGeometryOverToTheNewBodies) {
  // Each joint is set up between b1 and b2, then moved to (b1, b3) with b3 elsewhere and turned: the world
  // anchor and axis seen from b1 carry over onto b3, and the new pose reads as the joint's zero.
  setPose(b1, {0.2f, 0.1f, -0.3f}, {1, 2, 0}, 0.5f);
  setPose(b2, {1, -1, 0.5f}, {0, 1, 1}, -0.7f);
  dBodyID b3 = dBodyCreate(world);
  setPose(b3, {-2, 0.5f, 1}, {3, -1, 1}, 1.1f);
  const Vec anchor{0.5f, 0.3f, 0.1f};
  const Vec axis = unit({1, -2, 0.5f});

  dJointID ball = dJointCreateBall(world, nullptr);
  dJointAttach(ball, b1, b2);
  dJointSetBallAnchor(ball, anchor.x, anchor.y, anchor.z);
  // No setter runs after this attach, so the anchor on b3 can only come from the attach itself,
  // worked out from what b1 has stored.
  dJointAttach(ball, b1, b3);
  dVector3 a1, a2;
  dJointGetBallAnchor(ball, a1);
  dJointGetBallAnchor2(ball, a2);
  EXPECT_LT(maxDiff(vec(a1), anchor), 1e-5f);
  EXPECT_LT(maxDiff(vec(a2), anchor), 1e-5f);

  dJointID hinge = dJointCreateHinge(world, nullptr);
  dJointAttach(hinge, b1, b2);
  dJointSetHingeAnchor(hinge, anchor.x, anchor.y, anchor.z);
  dJointSetHingeAxis(hinge, axis.x, axis.y, axis.z);
  turnBody(b1, axis, 0.4f);  // a non-zero angle against b2 before the move
  dJointAttach(hinge, b1, b3);
  EXPECT_NEAR(dJointGetHingeAngle(hinge), 0, 1e-5f);
  const dxJointHinge *h = static_cast<dxJointHinge *>(hinge);
  dVector3 axis1, axis2;
  getAxis(h, axis1, h->axis1);
  getAxis2(h, axis2, h->axis2);
  // Both axes are brought into world coordinates before comparing, since each is stored in its own
  // body's frame and b1 and b3 are turned differently.
  EXPECT_LT(maxDiff(vec(axis2), vec(axis1)), 1e-5f);
  dJointGetHingeAnchor(hinge, a1);
  dJointGetHingeAnchor2(hinge, a2);
  // The two sides are compared with each other and not with the original anchor, because b1 has
  // been turned since that anchor was set.
  EXPECT_LT(maxDiff(vec(a2), vec(a1)), 1e-5f);

  dJointID slider = dJointCreateSlider(world, nullptr);
  dJointAttach(slider, b1, b2);
  dJointSetSliderAxis(slider, axis.x, axis.y, axis.z);
  // The axis has unit length, so adding it once to b1's starting position (0.2, 0.1, -0.3) is a
  // travel of exactly 1. The assertion below makes sure there is a non-zero reading for the attach
  // to reset.
  dBodySetPosition(b1, 0.2f + axis.x, 0.1f + axis.y, -0.3f + axis.z);  // travel 1 against b2
  ASSERT_NEAR(dJointGetSliderPosition(slider), 1, 1e-5f);
  dJointAttach(slider, b1, b3);
  EXPECT_NEAR(dJointGetSliderPosition(slider), 0, 1e-5f);
  Rows rows(slider, 100, 0.2f, 1e-5f);
  // A right-hand side of zero means that a row asks for no correction. If the attach had kept the
  // offset or relative rotation against b2, these five rows would pull the slider away from its
  // new pose.
  for (int i = 0; i < 5; i++) EXPECT_NEAR(rows.c[i], 0, 1e-4f) << i;
}

TEST_F(Framework, DestroyUnlinksFromBodiesAndWorld) {
  dJointID a = dJointCreateBall(world, nullptr);
  dJointID b = dJointCreateFixed(world, nullptr);
  dJointAttach(a, b1, b2);
  dJointAttach(b, b1, b2);
  EXPECT_EQ(world->nj, 2);
  // New joints go to the head of the world's list, so the later one, b, is first. Destroying it
  // therefore tests removal at the head.
  EXPECT_EQ(world->firstjoint, b);

  dJointDestroy(b);
  EXPECT_EQ(world->nj, 1);
  EXPECT_EQ(world->firstjoint, a);
  // tome holds the address of the pointer that leads to this joint. Once b is gone that must be
  // the world's own head pointer, otherwise unlinking a later would write into the destroyed
  // joint.
  EXPECT_EQ(a->tome, reinterpret_cast<dObject **>(&world->firstjoint));
  EXPECT_EQ(adjacency(b1), (std::vector<std::pair<dJointID, dBodyID>>{{a, b2}}));
  EXPECT_EQ(adjacency(b2), (std::vector<std::pair<dJointID, dBodyID>>{{a, b1}}));
}

TEST_F(Framework, DestroyingABodyLeavesItsJointsInTheWorldDetached) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b1, b2);
  dBodyDestroy(b1);
  // The handle is dead from here on, so the fixture's member must not keep it.
  b1 = nullptr;
  // Losing one body detaches the joint from both: b2's list is empty as well, and the joint stays
  // in the world with no bodies.
  EXPECT_EQ(dJointGetNumBodies(j), 0);
  EXPECT_EQ(dJointGetBody(j, 1), nullptr);
  EXPECT_TRUE(adjacency(b2).empty());
  EXPECT_EQ(world->nj, 1);
  dJointAttach(j, b2, nullptr);  // still usable
  EXPECT_EQ(dJointGetNumBodies(j), 1);
}

TEST_F(Framework, EnableDataTypeAndFeedbackAreStoredPerJoint) {
  dJointID j = dJointCreateSlider(world, nullptr);
  EXPECT_EQ(dJointGetType(j), dJointTypeSlider);
  EXPECT_EQ(dJointIsEnabled(j), 1);
  EXPECT_EQ(dJointGetFeedback(j), nullptr);
  EXPECT_EQ(dJointGetData(j), nullptr);
  dJointDisable(j);
  EXPECT_EQ(dJointIsEnabled(j), 0);
  dJointEnable(j);
  EXPECT_EQ(dJointIsEnabled(j), 1);
  // Only the address of tag matters; its value is never read.
  int tag;
  dJointSetData(j, &tag);
  EXPECT_EQ(dJointGetData(j), &tag);
  dJointFeedback fb;
  dJointSetFeedback(j, &fb);
  EXPECT_EQ(dJointGetFeedback(j), &fb);
  dJointSetFeedback(j, nullptr);
  EXPECT_EQ(dJointGetFeedback(j), nullptr);

  const dJointType types[] = {dJointGetType(dJointCreateBall(world, nullptr)),
                              dJointGetType(dJointCreateHinge(world, nullptr)),
                              dJointGetType(dJointCreateFixed(world, nullptr)),
                              dJointGetType(dJointCreateNull(world, nullptr))};
  EXPECT_EQ(types[0], dJointTypeBall);
  EXPECT_EQ(types[1], dJointTypeHinge);
  EXPECT_EQ(types[2], dJointTypeFixed);
  EXPECT_EQ(types[3], dJointTypeNull);
}

// isEnabled() combines the stored flag with the bodies, while dJointIsEnabled() returns the flag
// alone. One dynamic body is enough, so it turns false only when b2 becomes kinematic too.
TEST_F(Framework, IslandMembershipNeedsAnEnabledJointAndADynamicBody) {
  dJointID j = dJointCreateBall(world, nullptr);
  dJointAttach(j, b1, b2);
  EXPECT_TRUE(j->isEnabled());
  dBodySetKinematic(b1);
  EXPECT_TRUE(j->isEnabled());
  dBodySetKinematic(b2);
  EXPECT_FALSE(j->isEnabled());
  EXPECT_EQ(dJointIsEnabled(j), 1);  // the host's flag does not look at the bodies
  dBodySetDynamic(b2);
  dJointDisable(j);
  EXPECT_FALSE(j->isEnabled());
  dJointEnable(j);
  // b2 is dynamic again but no longer attached, which leaves the kinematic b1 as the only body to
  // count.
  dJointAttach(j, b1, nullptr);  // kinematic body against the world
  EXPECT_FALSE(j->isEnabled());
}

TEST_F(Framework, ConnectivityQueriesWalkTheNodeLists) {
  dBodyID b3 = dBodyCreate(world);
  dJointID ball = dJointCreateBall(world, nullptr);
  dJointID hinge = dJointCreateHinge(world, nullptr);
  dJointID toWorld1 = dJointCreateFixed(world, nullptr);
  dJointID toWorld2 = dJointCreateNull(world, nullptr);
  // The pairs are given in both orders, since the queries must not depend on which side a body was
  // attached. Afterwards b2's list reads toWorld2, toWorld1, hinge, ball.
  dJointAttach(ball, b1, b2);
  dJointAttach(hinge, b2, b1);
  dJointAttach(toWorld1, nullptr, b2);
  dJointAttach(toWorld2, b2, nullptr);
  dJointDisable(ball);

  EXPECT_EQ(dAreConnected(b1, b2), 1);  // disabled joints count
  EXPECT_EQ(dAreConnected(b2, b1), 1);
  EXPECT_EQ(dAreConnected(b1, b3), 0);
  EXPECT_EQ(dAreConnectedExcluding(b1, b2, dJointTypeBall), 1);  // the hinge remains
  dJointAttach(hinge, nullptr, nullptr);
  EXPECT_EQ(dAreConnectedExcluding(b1, b2, dJointTypeBall), 0);
  // With the hinge detached, only the disabled ball still links the two bodies, so excluding
  // hinges changes nothing.
  EXPECT_EQ(dAreConnectedExcluding(b1, b2, dJointTypeHinge), 1);

  EXPECT_EQ(dConnectingJoint(b1, b2), ball);
  EXPECT_EQ(dConnectingJoint(b1, b3), nullptr);
  EXPECT_EQ(dConnectingJoint(b2, nullptr), toWorld2);  // most recently attached first
  EXPECT_EQ(dConnectingJoint(nullptr, b2), toWorld2);

  // The query gets no array size, so the caller must provide room for every joint it can find;
  // here that is at most two.
  dJointID list[8];
  ASSERT_EQ(dConnectingJointList(nullptr, b2, list), 2);
  EXPECT_EQ(list[0], toWorld2);
  EXPECT_EQ(list[1], toWorld1);
  ASSERT_EQ(dConnectingJointList(b2, b1, list), 1);
  EXPECT_EQ(list[0], ball);
  EXPECT_EQ(dConnectingJointList(b3, b1, list), 0);
}

TEST(JointGroup, EmptyDetachesAndUnlinksEveryJointAndDestroyIgnoresThem) {
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dJointID heap = dJointCreateBall(w, nullptr);
  dJointGroupID g = dJointGroupCreate(0);
  dJointID grouped[3];
  for (dJointID &j : grouped) {
    j = dJointCreateHinge(w, g);
    dJointAttach(j, b, nullptr);
  }
  EXPECT_EQ(w->nj, 4);
  EXPECT_EQ(g->num, 3);

  // A grouped joint survives dJointDestroy attached, enabled and in the world.
  dJointDestroy(grouped[1]);
  EXPECT_EQ(w->nj, 4);
  EXPECT_EQ(dJointGetBody(grouped[1], 0), b);
  EXPECT_EQ(dJointIsEnabled(grouped[1]), 1);
  EXPECT_EQ(dBodyGetNumJoints(b), 3);

  dJointGroupEmpty(g);
  EXPECT_EQ(g->num, 0);
  EXPECT_EQ(w->nj, 1);
  EXPECT_EQ(w->firstjoint, heap);
  EXPECT_EQ(b->firstjoint, nullptr);

  // The arena is reused from its start.
  dJointID again = dJointCreateHinge(w, g);
  // The first record after emptying lands at the address of the first one before it, so handles
  // from before the emptying must not be used any more.
  EXPECT_EQ(again, grouped[0]);
  dJointGroupDestroy(g);
  // Destroying the group also unlinks the joint just made in it, which brings the count from 2
  // back to 1.
  EXPECT_EQ(w->nj, 1);
  dWorldDestroy(w);
}

TEST(JointGroup, EmptyWalksRecordsOfEveryTypeAcrossBlocks) {
  // The walk steps from record to record by each one's own size: records of different sizes, over several
  // arena blocks, must all be found.
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dJointGroupID g = dJointGroupCreate(0);
  dJointID (*const create[])(dWorldID, dJointGroupID) = {dJointCreateBall, dJointCreateHinge, dJointCreateSlider,
                                                        dJointCreateFixed, dJointCreateNull};
  const int count = 500;
  // Joints of five types in turn, 100 of each, share one body. A record missed by the walk would
  // stay in both the body's list and the world's, and the checks below would see it.
  for (int i = 0; i < count; i++) dJointAttach(create[i % 5](w, g), b, nullptr);
  ASSERT_EQ(dBodyGetNumJoints(b), count);
  dJointGroupEmpty(g);
  EXPECT_EQ(w->nj, 0);
  EXPECT_EQ(w->firstjoint, nullptr);
  EXPECT_EQ(b->firstjoint, nullptr);
  dJointGroupDestroy(g);
  dWorldDestroy(w);
}

// Counts the allocations that pass through the memory hooks.
int g_allocations = 0;
void *countingAlloc(size_t size) {
  g_allocations++;
  return malloc(size);
}
void countingFree(void *p, size_t) { free(p); }

TEST(JointGroup, RefillingToTheSameSizeAllocatesNothing) {
  // The hooks go in before the world is created and come out after it is destroyed, so memory
  // taken through one pair of handlers is not released through another.
  dSetAllocHandler(countingAlloc);
  dSetFreeHandler(countingFree);
  dWorldID w = dWorldCreate();
  dBodyID b1 = dBodyCreate(w);
  dBodyID b2 = dBodyCreate(w);
  dJointGroupID g = dJointGroupCreate(0);
  // Enough joints for several arena blocks.
  const int count = 1500;
  for (int round = 0; round < 3; round++) {
    const int before = g_allocations;
    for (int i = 0; i < count; i++) dJointAttach(dJointCreateBall(w, g), (i & 1) ? b1 : b2, (i & 1) ? b2 : b1);
    EXPECT_EQ(w->nj, count);
    EXPECT_EQ(dBodyGetNumJoints(b1), count);
    dJointGroupEmpty(g);
    EXPECT_EQ(w->nj, 0);
    EXPECT_EQ(b1->firstjoint, nullptr);
    EXPECT_EQ(b2->firstjoint, nullptr);
    // Round 0 has to allocate the arena blocks, so only rounds 1 and 2 are held to zero new
    // allocations.
    if (round > 0) {
      EXPECT_EQ(g_allocations, before) << "round " << round;
    }
  }
  dJointGroupDestroy(g);
  dWorldDestroy(w);
  dSetAllocHandler(nullptr);
  dSetFreeHandler(nullptr);
}

std::vector<std::string> g_messages;
// Stores the number and the unexpanded format text, so the arguments of a message are not
// compared.
void recordMessage(int num, const char *msg, va_list) { g_messages.push_back(std::to_string(num) + ":" + msg); }

TEST(JointGroup, DestroyingTheWorldFirstOrphansGroupedJoints) {
  dSetMessageHandler(recordMessage);
  g_messages.clear();
  dWorldID w = dWorldCreate();
  dBodyID b = dBodyCreate(w);
  dJointGroupID g = dJointGroupCreate(0);
  for (int i = 0; i < 3; i++) dJointAttach(dJointCreateFixed(w, g), b, nullptr);
  dJointCreateBall(w, nullptr);  // a heap joint dies with the world silently
  dWorldDestroy(w);
  dSetMessageHandler(nullptr);
  // One message per grouped joint, three in all; the heap joint adds none.
  EXPECT_EQ(g_messages, std::vector<std::string>(3, "0:warning: destroying world containing grouped joints"));
  // The orphans are storage only now; emptying must not reach the destroyed world.
  dJointGroupEmpty(g);
  EXPECT_EQ(g->num, 0);
  dJointGroupDestroy(g);
}

using FrameworkDeath = JointWorld;

// Each death test runs its statement in a child process, so the parent's joints and worlds are
// unchanged for the next line. The parentheses are escaped because the expected text is a regular
// expression.
TEST_F(FrameworkDeath, MisuseIsReported) {
  dJointID j = dJointCreateBall(world, nullptr);
  dWorldID other = dWorldCreate();
  dBodyID stranger = dBodyCreate(other);
  EXPECT_DEATH(dJointCreateBall(nullptr, nullptr), "Bad argument\\(s\\) in dJointCreateBall\\(\\)");
  EXPECT_DEATH(dJointCreateSlider(nullptr, nullptr), "Bad argument\\(s\\) in dJointCreateSlider\\(\\)");
  EXPECT_DEATH(dJointDestroy(nullptr), "Bad argument\\(s\\) in dJointDestroy\\(\\)");
  EXPECT_DEATH(dJointGetBody(nullptr, 0), "Bad argument\\(s\\) in dJointGetBody\\(\\)");
  EXPECT_DEATH(dJointSetFeedback(nullptr, nullptr), "Bad argument\\(s\\) in dJointSetFeedback\\(\\)");
  EXPECT_DEATH(dJointGroupEmpty(nullptr), "Bad argument\\(s\\) in dJointGroupEmpty\\(\\)");
  EXPECT_DEATH(dJointGroupDestroy(nullptr), "Bad argument\\(s\\) in dJointGroupDestroy\\(\\)");
  EXPECT_DEATH(dAreConnected(b1, nullptr), "Bad argument\\(s\\) in dAreConnected\\(\\)");
  EXPECT_DEATH(dAreConnectedExcluding(nullptr, b1, 0), "Bad argument\\(s\\) in dAreConnectedExcluding\\(\\)");
  // A single null stands for the world in this query, but two nulls name no body to search from
  // and are refused.
  EXPECT_DEATH(dConnectingJoint(nullptr, nullptr), "Bad argument\\(s\\) in dConnectingJoint\\(\\)");
  EXPECT_DEATH(dConnectingJointList(nullptr, nullptr, nullptr), "Bad argument\\(s\\) in dConnectingJointList\\(\\)");
  EXPECT_DEATH(dJointAttach(nullptr, b1, b2), "bad joint argument in dJointAttach\\(\\)");
  EXPECT_DEATH(dJointGetNumBodies(nullptr), "bad joint argument in dJointGetNumBodies\\(\\)");
  EXPECT_DEATH(dJointAttach(j, b1, b1), "can't have body1==body2 in dJointAttach\\(\\)");
  EXPECT_DEATH(dJointAttach(j, b1, stranger), "joint and bodies must be in same world in dJointAttach\\(\\)");
  EXPECT_DEATH(dJointAttach(j, stranger, nullptr), "joint and bodies must be in same world in dJointAttach\\(\\)");
  // Calling createJoint directly bypasses the argument check of the public create functions, so
  // the constructor's own assertion is what stops the null world.
  EXPECT_DEATH(createJoint<dxJointHinge>(nullptr, nullptr), "assertion \"w\" failed in dxJoint\\(\\) \\[joint\\]");
  dWorldDestroy(other);
}

TEST_F(FrameworkDeath, TwoBodyJointRefusesASingleBody) {
  // The flag belongs to joint types that need two bodies; any joint shows the check.
  dJointID j = dJointCreateBall(world, nullptr);
  j->flags |= dJOINT_TWOBODIES;
  EXPECT_DEATH(dJointAttach(j, b1, nullptr), "joint can not be attached to just one body in dJointAttach\\(\\)");
  EXPECT_DEATH(dJointAttach(j, nullptr, b2), "joint can not be attached to just one body in dJointAttach\\(\\)");
  dJointAttach(j, b1, b2);
  // Only exactly one body is refused: two nulls still detach a joint that carries the flag.
  dJointAttach(j, nullptr, nullptr);
  EXPECT_EQ(dJointGetNumBodies(j), 0);
}

}  // namespace
