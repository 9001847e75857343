/* A host written in C99: the collision interface must compile as C and a C user class must work. */
#include <kyn/collision.h>

static int c_touch(dGeomID o1, dGeomID o2, int flags, dContactGeom *contact, int skip) {
  (void)flags;
  (void)skip;
  contact->pos[0] = contact->pos[1] = contact->pos[2] = 0;
  contact->normal[0] = 0;
  contact->normal[1] = 0;
  contact->normal[2] = 1;
  contact->depth = 0.25f;
  contact->g1 = o1;
  contact->g2 = o2;
  contact->side1 = contact->side2 = -1;
  return 1;
}

static dColliderFn *c_collider(int num) { return num == dSphereClass ? &c_touch : 0; }

static void c_aabb(dGeomID g, dReal aabb[6]) {
  (void)g;
  aabb[0] = aabb[2] = aabb[4] = -1;
  aabb[1] = aabb[3] = aabb[5] = 1;
}

int c_host_register_class(void) {
  dGeomClass c;
  c.bytes = 0;
  c.collider = &c_collider;
  c.aabb = &c_aabb;
  c.aabb_test = 0;
  c.dtor = 0;
  return dCreateGeomClass(&c);
}
