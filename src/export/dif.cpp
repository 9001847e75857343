// Export of a whole world as text in the Dynamics Interchange Format (version 0.1): the world record, every
// body with its geoms, and every joint with its stored members, written as nested Lua-style tables.

#include <stdio.h>

#include <kyn/collision.h>
#include <kyn/contact.h>
#include <kyn/joints.h>
#include <kyn/objects.h>

#include "collision/geom.h"
#include "collision/transform.h"
#include "joints/amotor.h"
#include "joints/ball.h"
#include "joints/contact.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/hinge2.h"
#include "joints/joint.h"
#include "joints/limot.h"
#include "joints/lmotor.h"
#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "joints/slider.h"
#include "joints/universal.h"
#include "world/records.h"

namespace {

// The writer's state. Every format string below is a literal: host text (the prefix) reaches the output
// only as a "%s" argument.
struct PrintingContext {
  // The stream belongs to the caller of dWorldExportDIF; nothing here closes it.
  FILE *file;
  // dWorldExportDIF sets 7, at which a single-precision 0.1 prints as 0.1 and not as 0.1000000015.
  int precision;  // significant digits of reals
  // Nested tables raise and lower this around their fields, while the body and joint writers set
  // fixed depths. Whoever changes it must put it back, or the lines that follow are shifted.
  int indent;     // tab characters at the start of a field line

  void printIndent() const {
    for (int i = 0; i < indent; i++) fputc('\t', file);
  }

  // The largest finite single-precision value bounds the reals written as numbers.
  void printReal(dReal x) const {
    // Infinite values, common for joint stops, are spelled out here so that the text does not
    // depend on how the C library prints them. A NaN fails both comparisons and goes to fprintf.
    if (x > 3.4028235e38f) {
      fputs("inf", file);
    } else if (x < -3.4028235e38f) {
      fputs("-inf", file);
    } else {
      fprintf(file, "%.*g", precision, (double)x);
    }
  }

  // A string field, or with a null value the bare name: a heading ("KYN = {") or a closer ("},").
  void print(const char *name, const char *x = nullptr) const {
    printIndent();
    if (x) {
      fprintf(file, "%s = \"%s\",\n", name, x);
    } else {
      fprintf(file, "%s\n", name);
    }
  }

  void print(const char *name, dReal x) const {
    printIndent();
    fprintf(file, "%s = ", name);
    printReal(x);
    fputs(",\n", file);
  }

  void print(const char *name, int x) const {
    printIndent();
    fprintf(file, "%s = %d,\n", name, x);
  }

  // Commas stand between the elements only, so three values come out as "name = {1,2,3},".
  void print(const char *name, const dReal x[], int n) const {
    printIndent();
    fprintf(file, "%s = {", name);
    for (int i = 0; i < n; i++) {
      printReal(x[i]);
      if (i < n - 1) fputc(',', file);
    }
    fputs("},\n", file);
  }

  // A field left out of the output therefore stands for zero. A NaN compares unequal to zero and
  // is still written.
  void printNonzero(const char *name, dReal x) const {
    if (x != 0) print(name, x);
  }

  void printNonzero(const char *name, const dReal x[3]) const {
    if (x[0] != 0 || x[1] != 0 || x[2] != 0) print(name, x, 3);
  }
};

// One limit/motor record; num < 0 names its tables "limit" and "motor", otherwise "limitN" and "motorN".
void printLimot(PrintingContext &c, const dxJointLimitMotor &limot, int num) {
  // Joints with a single record pass -1, those with several pass 1 to 3. One call writes two
  // sibling tables: num 2 gives "limit2" and then "motor2". Indentation is changed relative to the
  // caller's depth and is restored on return.
  if (num < 0) {
    c.print("limit = {");
  } else {
    c.printIndent();
    fprintf(c.file, "limit%d = {\n", num);
  }
  c.indent++;
  // Both stops are written even when they are zero or infinite, because zero is a meaningful stop
  // position and not a sign that the stop is unused.
  c.print("low_stop", limot.lostop);
  c.print("high_stop", limot.histop);
  c.printNonzero("bounce", limot.bounce);
  // The inner table is opened and closed even when both of its values are zero, so it may be
  // empty.
  c.print("KYN = {");
  c.indent++;
  c.printNonzero("stop_erp", limot.stop_erp);
  c.printNonzero("stop_cfm", limot.stop_cfm);
  c.indent--;
  c.print("},");
  c.indent--;
  c.print("},");

  if (num < 0) {
    c.print("motor = {");
  } else {
    c.printIndent();
    fprintf(c.file, "motor%d = {\n", num);
  }
  c.indent++;
  c.printNonzero("vel", limot.vel);
  c.printNonzero("fmax", limot.fmax);
  c.print("KYN = {");
  c.indent++;
  c.printNonzero("fudge_factor", limot.fudge_factor);
  c.printNonzero("normal_cfm", limot.normal_cfm);
  c.indent--;
  c.print("},");
  c.indent--;
  c.print("},");
}

// The contact's point and surface: the surface fields its mode selects, in the order of the mode bits.
void printContact(PrintingContext &c, const dxJointContact &j) {
  const dContact &contact = j.contact;
  const dSurfaceParameters &s = contact.surface;
  const int mode = s.mode;
  c.print("pos", contact.geom.pos, 3);
  c.print("normal", contact.geom.normal, 3);
  c.print("depth", contact.geom.depth);
  c.print("mu", s.mu);
  // A field whose mode bit is clear is left out instead of being written with whatever value it
  // holds. From here on, a missing name tells the reader that the option was off.
  if (mode & dContactMu2) c.print("mu2", s.mu2);
  if (mode & dContactBounce) {
    c.print("bounce", s.bounce);
    c.print("bounce_vel", s.bounce_vel);
  }
  if (mode & dContactSoftERP) c.print("soft_ERP", s.soft_erp);
  if (mode & dContactSoftCFM) c.print("soft_CFM", s.soft_cfm);
  if (mode & dContactMotion1) c.print("motion1", s.motion1);
  if (mode & dContactMotion2) c.print("motion2", s.motion2);
  if (mode & dContactSlip1) c.print("slip1", s.slip1);
  if (mode & dContactSlip2) c.print("slip2", s.slip2);
  // The two approximation flags are packed into one small number that does not depend on the
  // values of the mode bits: 1 for the first direction, 2 for the second, 3 for both.
  int approximation = 0;
  if (mode & dContactApprox1_1) approximation |= 1;
  if (mode & dContactApprox1_2) approximation |= 2;
  if (approximation) c.print("friction_approximation", approximation);
  // This direction is a member of the contact itself, not of its surface, although a surface mode
  // bit decides whether it counts.
  if (mode & dContactFDir1) c.print("fdir1", contact.fdir1, 3);
}

// One geom's fields at the current indent. A transform holding no geom writes no pose and no nested table;
// one holding a geom without a pose of its own (a plane) writes the nested table but no pose.
void printGeom(PrintingContext &c, dGeomID g) {
  const unsigned long category = dGeomGetCategoryBits(g);
  // A mask with exactly the low 32 bits set is treated as the default and omitted. Any other mask
  // is written in decimal, so one with only the lowest bit set gives "category_bits = 1".
  if (category != 0xFFFFFFFFul) {
    c.printIndent();
    fprintf(c.file, "category_bits = %lu,\n", category);
  }
  const unsigned long collide = dGeomGetCollideBits(g);
  if (collide != 0xFFFFFFFFul) {
    c.printIndent();
    fprintf(c.file, "collide_bits = %lu,\n", collide);
  }
  if (!dGeomIsEnabled(g)) c.print("disabled", 1);

  switch (dGeomGetClass(g)) {
    case dSphereClass:
      c.print("type", "sphere");
      c.print("radius", dGeomSphereGetRadius(g));
      break;
    case dBoxClass: {
      c.print("type", "box");
      dVector3 sides;
      dGeomBoxGetLengths(g, sides);
      c.print("sides", sides, 3);
      break;
    }
    case dCapsuleClass:
    case dCylinderClass: {
      dReal radius, length;
      // Both shapes are described by a radius and a length, so they share the output code and
      // differ only in the type name and the getter that fills the two variables.
      if (dGeomGetClass(g) == dCapsuleClass) {
        c.print("type", "capsule");
        dGeomCapsuleGetParams(g, &radius, &length);
      } else {
        c.print("type", "cylinder");
        dGeomCylinderGetParams(g, &radius, &length);
      }
      c.print("radius", radius);
      c.print("length", length);
      break;
    }
    case dPlaneClass: {
      c.print("type", "plane");
      dVector4 params;
      dGeomPlaneGetParams(g, params);
      // The four plane parameters are the normal in elements 0 to 2 and the offset in element 3,
      // so the array is split over two fields.
      c.print("normal", params, 3);
      c.print("d", params[3]);
      break;
    }
    case dRayClass:
      c.print("type", "ray");
      c.print("length", dGeomRayGetLength(g));
      break;
    case dConvexClass:
      // Only the type name is written for convex shapes, as for the trimesh and heightfield cases
      // below; their shape data is not part of the output.
      c.print("type", "convex");
      break;
    case dGeomTransformClass: {
      c.print("type", "transform");
      dxGeom *obj = dGeomTransformGetGeom(g);
      if (obj == nullptr) break;
      // The flag has to be tested before the pose is asked for, since a geom that is not placeable
      // has no position or rotation to return.
      if (obj->gflags & GEOM_PLACEABLE) {
        c.print("pos", dGeomGetPosition(obj), 3);
        dQuaternion q;
        dGeomGetQuaternion(obj, q);
        c.print("q", q, 4);
      }
      c.print("geometry = {");
      c.indent++;
      // The recursion writes the inner geom with the same fields as an outer one, one level
      // deeper. A transform inside a transform nests again, and the depth ends at the first geom
      // of another class or at an empty transform.
      printGeom(c, obj);
      c.indent--;
      c.print("}");
      break;
    }
    case dTriMeshClass:
      c.print("type", "trimesh");
      break;
    case dHeightfieldClass:
      c.print("type", "heightfield");
      break;
    default:
      break;  // spaces and user classes: no fields
  }
}

void printBodyAutoDisable(PrintingContext &c, const dxBody *b) {
  c.print("auto_disable = {");
  // The fixed depths fit the one caller, printBody, which is inside its KYN table at depth 2. That
  // depth is set again before the closing brace.
  c.indent = 3;
  c.print("linear_threshold", b->adis.linear_average_threshold);
  c.print("angular_threshold", b->adis.angular_average_threshold);
  // The cast selects the int overload of print, so the count is written as an integer.
  c.print("average_samples", (int)b->adis.average_samples);
  c.print("idle_time", b->adis.idle_time);
  c.print("idle_steps", b->adis.idle_steps);
  c.print("time_left", b->adis_timeleft);
  c.print("steps_left", b->adis_stepsleft);
  c.indent = 2;
  c.print("},");
}

void printBody(PrintingContext &c, dxBody *b, int index, const char *prefix) {
  // The index is kept in the body so that printJoint can later name it. This overwrites any
  // earlier tag, and it is why bodies must be written before joints.
  b->tag = index;
  // The prefix goes before both the array and the world name, so that they match the names
  // dWorldExportDIF defines. With prefix "a_" the first body starts "a_body[0] = dynamics.body {"
  // and refers to "a_world".
  fprintf(c.file, "%sbody[%d] = dynamics.body {\n\tworld = %sworld,\n", prefix, index, prefix);
  c.indent = 1;
  c.print("pos", b->posr.pos, 3);
  c.print("q", b->q, 4);
  c.print("lvel", b->lvel, 3);
  c.print("avel", b->avel, 3);
  c.print("mass", b->mass.mass);

  // Inertia tensor by rows; dMatrix3 rows are four reals apart.
  fputs("\tI = {{", c.file);
  // The step of four skips the unused last element of each row: row 1, column 2 is element 6. The
  // braces between rows come from the "},{" literal, giving {{a,b,c},{d,e,f},{g,h,i}}.
  for (int row = 0; row < 3; row++) {
    for (int col = 0; col < 3; col++) {
      c.printReal(b->mass.I[row * 4 + col]);
      if (col < 2) fputc(',', c.file);
    }
    if (row < 2) fputs("},{", c.file);
  }
  fputs("}},\n", c.file);
  c.printNonzero("com", b->mass.c);

  c.print("KYN = {");
  c.indent = 2;
  // Flags are written as 1 when set and left out when clear, so a body with default settings has a
  // short table.
  if (b->flags & dxBodyFlagFiniteRotation) c.print("finite_rotation", 1);
  if (b->flags & dxBodyDisabled) c.print("disabled", 1);
  if (b->flags & dxBodyNoGravity) c.print("no_gravity", 1);
  if (b->flags & dxBodyAutoDisable) printBodyAutoDisable(c, b);
  c.printNonzero("facc", b->facc);
  c.printNonzero("tacc", b->tacc);
  if (b->flags & dxBodyFlagFiniteRotationAxis) c.print("finite_rotation_axis", b->finite_rot_axis, 3);
  c.indent = 1;
  c.print("},");

  // A body without geoms gets no geometry table at all, not an empty one.
  if (b->geom) {
    c.print("geometry = {");
    c.indent = 2;
    // Geoms are reached only through the body that holds them, so a geom attached to no body does
    // not appear in the export. Each one is an unnamed table, and their order is that of the
    // body's own list.
    for (dGeomID g = b->geom; g; g = dBodyGetNextGeom(g)) {
      c.print("{");
      c.indent = 3;
      printGeom(c, g);
      c.indent = 2;
      c.print("},");
    }
    c.indent = 1;
    c.print("},");
  }
  c.indent = 0;
  c.print("}");
}

// The result is inserted into "dynamics.%s_joint", so a hinge becomes "dynamics.hinge_joint". A
// new joint type needs an entry here as well as a case in printJointFields.
const char *jointTag(int type) {
  switch (type) {
    case dJointTypeBall: return "ball";
    case dJointTypeHinge: return "hinge";
    case dJointTypeSlider: return "slider";
    case dJointTypeContact: return "contact";
    case dJointTypeUniversal: return "universal";
    case dJointTypeHinge2: return "KYN_hinge2";
    case dJointTypeFixed: return "fixed";
    case dJointTypeNull: return "null";
    case dJointTypeAMotor: return "KYN_angular_motor";
    case dJointTypeLMotor: return "KYN_linear_motor";
    case dJointTypePR: return "PR";
    case dJointTypePU: return "PU";
    case dJointTypePiston: return "piston";
    default: return "unknown";  // plane-2D and anything else
  }
}

// These are frame selectors stored as int, which the array overload for reals cannot take, so the
// line is formatted by hand.
void printRel(PrintingContext &c, const int rel[3]) {
  c.printIndent();
  fprintf(c.file, "rel = {%d,%d,%d},\n", rel[0], rel[1], rel[2]);
}

// The members of one joint type, in the format's order; body-frame values exactly as stored.
void printJointFields(PrintingContext &c, dxJoint *joint) {
  // The virtual type() is the only guard for the static casts below, which check nothing at run
  // time. Each case must therefore cast to the class that reports that type.
  switch (joint->type()) {
    case dJointTypeBall: {
      const auto *j = static_cast<const dxJointBall *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      break;
    }
    case dJointTypeHinge: {
      const auto *j = static_cast<const dxJointHinge *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      c.print("axis1", j->axis1, 3);
      c.print("axis2", j->axis2, 3);
      c.print("qrel", j->qrel, 4);
      // A hinge has one degree of freedom, so -1 asks for the unnumbered "limit" and "motor"
      // tables.
      printLimot(c, j->limot, -1);
      break;
    }
    case dJointTypeSlider: {
      const auto *j = static_cast<const dxJointSlider *>(joint);
      c.print("axis1", j->axis1, 3);
      c.print("qrel", j->qrel, 4);
      c.print("offset", j->offset, 3);
      printLimot(c, j->limot, -1);
      break;
    }
    case dJointTypeContact:
      printContact(c, *static_cast<const dxJointContact *>(joint));
      break;
    case dJointTypeUniversal: {
      const auto *j = static_cast<const dxJointUniversal *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      c.print("axis1", j->axis1, 3);
      c.print("axis2", j->axis2, 3);
      c.print("qrel1", j->qrel1, 4);
      c.print("qrel2", j->qrel2, 4);
      // The number passed here becomes part of the table names, so changing the order of these
      // calls and their numbers changes what a reader assigns to each axis.
      printLimot(c, j->limot1, 1);
      printLimot(c, j->limot2, 2);
      break;
    }
    case dJointTypeHinge2: {
      const auto *j = static_cast<const dxJointHinge2 *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      c.print("axis1", j->axis1, 3);
      c.print("axis2", j->axis2, 3);
      c.print("v1", j->v1, 3);
      c.print("v2", j->v2, 3);
      c.print("susp_erp", j->susp_erp);
      c.print("susp_cfm", j->susp_cfm);
      printLimot(c, j->limot1, 1);
      printLimot(c, j->limot2, 2);
      break;
    }
    case dJointTypeFixed: {
      const auto *j = static_cast<const dxJointFixed *>(joint);
      c.print("qrel", j->qrel, 4);
      c.print("offset", j->offset, 3);
      break;
    }
    case dJointTypeAMotor: {
      const auto *j = static_cast<const dxJointAMotor *>(joint);
      // All three axes, limits and angles follow whatever this count is; a reader needs it to know
      // how many are in use.
      c.print("num", j->num);
      c.print("mode", j->mode);
      printRel(c, j->rel);
      c.print("axis1", j->axis[0], 3);
      c.print("axis2", j->axis[1], 3);
      c.print("axis3", j->axis[2], 3);
      printLimot(c, j->limot[0], 1);
      printLimot(c, j->limot[1], 2);
      printLimot(c, j->limot[2], 3);
      c.print("angle1", j->angle[0]);
      c.print("angle2", j->angle[1]);
      c.print("angle3", j->angle[2]);
      break;
    }
    case dJointTypeLMotor: {
      const auto *j = static_cast<const dxJointLMotor *>(joint);
      c.print("num", j->num);
      printRel(c, j->rel);
      c.print("axis1", j->axis[0], 3);
      c.print("axis2", j->axis[1], 3);
      c.print("axis3", j->axis[2], 3);
      printLimot(c, j->limot[0], 1);
      printLimot(c, j->limot[1], 2);
      printLimot(c, j->limot[2], 3);
      break;
    }
    case dJointTypePR: {
      const auto *j = static_cast<const dxJointPR *>(joint);
      c.print("anchor2", j->anchor2, 3);
      c.print("axisR1", j->axisR1, 3);
      c.print("axisR2", j->axisR2, 3);
      c.print("axisP1", j->axisP1, 3);
      c.print("qrel", j->qrel, 4);
      c.print("offset", j->offset, 3);
      // The sliding part takes number 1 and the rotating part number 2, as in the piston case. The
      // PU joint differs: its two rotations come first and the sliding part is number 3.
      printLimot(c, j->limotP, 1);
      printLimot(c, j->limotR, 2);
      break;
    }
    case dJointTypePU: {
      const auto *j = static_cast<const dxJointPU *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      c.print("axis1", j->axis1, 3);
      c.print("axis2", j->axis2, 3);
      // The output name has no digit although the member does; readers of the format see "axisP".
      c.print("axisP", j->axisP1, 3);
      c.print("qrel1", j->qrel1, 4);
      c.print("qrel2", j->qrel2, 4);
      printLimot(c, j->limot1, 1);
      printLimot(c, j->limot2, 2);
      printLimot(c, j->limotP, 3);
      break;
    }
    case dJointTypePiston: {
      const auto *j = static_cast<const dxJointPiston *>(joint);
      c.print("anchor1", j->anchor1, 3);
      c.print("anchor2", j->anchor2, 3);
      c.print("axis1", j->axis1, 3);
      c.print("axis2", j->axis2, 3);
      c.print("qrel", j->qrel, 4);
      printLimot(c, j->limotP, 1);
      printLimot(c, j->limotR, 2);
      break;
    }
    default:  // null, plane-2D and unknown types
      c.printIndent();
      fputs("unknown joint\n", c.file);
      break;
  }
}

void printJoint(PrintingContext &c, dxJoint *joint, int index, const char *prefix) {
  c.indent = 1;
  fprintf(c.file, "%sjoint[%d] = dynamics.%s_joint {\n\tworld = %sworld,\n\tbody = {", prefix, index,
          jointTag(joint->type()), prefix);
  // The tags are the indices printBody assigned in this same export. A joint between bodies 0 and
  // 3 gives {body[0],body[3]}, and one with only a first body gives {body[0]}, each name carrying
  // the prefix.
  if (joint->node[0].body) fprintf(c.file, "%sbody[%d]", prefix, joint->node[0].body->tag);
  if (joint->node[1].body) fprintf(c.file, ",%sbody[%d]", prefix, joint->node[1].body->tag);
  fputs("},\n", c.file);
  printJointFields(c, joint);
  c.indent = 0;
  c.print("}");
}

}  // namespace

extern "C" void dWorldExportDIF(dWorldID w, FILE *file, const char *prefix) {
  PrintingContext c;
  c.file = file;
  c.precision = 7;
  c.indent = 1;

  // The world is given a name first because every body and joint record refers to it by that name.
  fprintf(file, "-- Dynamics Interchange Format v0.1\n\n%sworld = dynamics.world {\n", prefix);
  c.print("gravity", w->gravity, 3);
  c.print("KYN = {");
  c.indent = 2;
  c.print("ERP", w->global_erp);
  c.print("CFM", w->global_cfm);
  c.print("auto_disable = {");
  c.indent = 3;
  c.print("linear_threshold", w->adis.linear_average_threshold);
  c.print("angular_threshold", w->adis.angular_average_threshold);
  c.print("average_samples", (int)w->adis.average_samples);
  c.print("idle_time", w->adis.idle_time);
  c.print("idle_steps", w->adis.idle_steps);
  // This one literal closes the auto_disable, KYN and world tables together. It carries its own
  // tabs, so the indent is reset only afterwards.
  fputs("\t\t},\n\t},\n}\n", file);
  c.indent = 0;

  fprintf(file, "%sbody = {}\n", prefix);
  int index = 0;
  // Indices start at 0 and follow the world's list. The walk also sets the tags that the joint
  // loop below depends on, so the two loops cannot be swapped.
  for (dxBody *b = w->firstbody; b; b = static_cast<dxBody *>(b->next)) printBody(c, b, index++, prefix);

  fprintf(file, "%sjoint = {}\n", prefix);
  // Joints are numbered from 0 again, independently of the bodies.
  index = 0;
  for (dxJoint *j = w->firstjoint; j; j = static_cast<dxJoint *>(j->next)) printJoint(c, j, index++, prefix);
}
