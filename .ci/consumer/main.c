/* A host that only links KYN: initialise, create a world and a body, step once, close. */
#include <kyn/kyn.h>
#include <stdio.h>

int main(void) {
  dInitKYN2(0);
  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.81f);
  dBodyID body = dBodyCreate(world);
  dBodySetPosition(body, 0, 0, 1);
  dWorldStep(world, 0.01f);
  dReal z = dBodyGetPosition(body)[2];
  printf("consumer: %s, body at z = %.4f\n", dGetConfiguration(), (double)z);
  dWorldDestroy(world);
  dCloseKYN();
  return z < 1 ? 0 : 1;
}
