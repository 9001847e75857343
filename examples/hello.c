/* A ball dropped on the floor: the smallest complete KYN host program.

   Each frame the program collides the space, turns every contact point into a contact joint in a group,
   steps the world and empties the group. Whenever the ball turns from rising to falling it prints the
   height its lowest point reached; with restitution e each peak is about e^2 of the one before. */
#include <stdio.h>

#include <kyn/kyn.h>

#define MAX_CONTACTS 4

static const dReal kRadius = 0.1f;      /* m */
static const dReal kDropHeight = 1.0f;  /* m, lowest point above the floor */
static const dReal kRestitution = 0.6f;
static const dReal kStep = 0.001f;      /* s */

struct Frame {
  dWorldID world;
  dJointGroupID contacts;
};

/* Called by the space for each pair of geoms whose boxes overlap. */
static void nearCallback(void *data, dGeomID o1, dGeomID o2) {
  struct Frame *frame = (struct Frame *)data;
  dContact contact[MAX_CONTACTS];
  int i, n;
  n = dCollide(o1, o2, MAX_CONTACTS, &contact[0].geom, sizeof(dContact));
  for (i = 0; i < n; ++i) {
    dJointID joint;
    contact[i].surface.mode = dContactBounce | dContactApprox1;
    contact[i].surface.mu = 0.5f;
    contact[i].surface.bounce = kRestitution;
    contact[i].surface.bounce_vel = 0.05f; /* slower impacts do not bounce */
    joint = dJointCreateContact(frame->world, frame->contacts, &contact[i]);
    dJointAttach(joint, dGeomGetBody(o1), dGeomGetBody(o2));
  }
}

int main(void) {
  struct Frame frame;
  dSpaceID space;
  dBodyID ball;
  dGeomID ballGeom;
  dMass mass;
  dReal previousHeight, previousVz;
  int step, bounces = 0;

  dInitKYN();
  frame.world = dWorldCreate();
  dWorldSetGravity(frame.world, 0, 0, -9.81f);
  dWorldSetCFM(frame.world, 1e-8f); /* a near-rigid floor */
  frame.contacts = dJointGroupCreate(0);
  space = dHashSpaceCreate(NULL);
  dCreatePlane(space, 0, 0, 1, 0); /* the floor z = 0, a static geom */

  ball = dBodyCreate(frame.world);
  dMassSetSphere(&mass, 1000, kRadius); /* solid, density of water */
  dBodySetMass(ball, &mass);
  dBodySetPosition(ball, 0, 0, kRadius + kDropHeight);
  ballGeom = dCreateSphere(space, kRadius);
  dGeomSetBody(ballGeom, ball);

  printf("dropped from %.3f m, restitution %.2f\n", (double)kDropHeight, (double)kRestitution);
  previousHeight = kDropHeight;
  previousVz = 0;
  for (step = 0; step < 5000 && bounces < 5; ++step) {
    dReal height, vz;
    dSpaceCollide(space, &frame, &nearCallback);
    dWorldStep(frame.world, kStep);
    dJointGroupEmpty(frame.contacts);

    height = dBodyGetPosition(ball)[2] - kRadius;
    vz = dBodyGetLinearVel(ball)[2];
    if (previousVz > 0 && vz <= 0) {
      ++bounces;
      printf("bounce %d: peak %.3f m (%.2f of the drop)\n", bounces, (double)previousHeight,
             (double)(previousHeight / kDropHeight));
    }
    previousHeight = height;
    previousVz = vz;
  }

  dJointGroupDestroy(frame.contacts);
  dSpaceDestroy(space); /* destroys the geoms it holds */
  dWorldDestroy(frame.world);
  dCloseKYN();
  return 0;
}
