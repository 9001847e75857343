# Ownership: objects dropped or destroyed in any order release their C records in the order the library
# needs, and every block obtained through the memory hooks goes back.
import gc
import itertools

import pytest

import kyn
from conftest import box_mass, dynamic_body


def scene():
    """A stepped scene with something of every kind: returns the host's references by name."""
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    space = kyn.HashSpace()
    inner = kyn.SimpleSpace(space)
    group = kyn.JointGroup()
    plane = kyn.Plane(space, (0, 0, 1), 0)
    bodies = [dynamic_body(world, (i * 0.3, 0, 0.09), box_mass((0.2, 0.2, 0.2))) for i in range(3)]
    geoms = [kyn.Box(space, (0.2, 0.2, 0.2)), kyn.Sphere(inner, 0.1), kyn.Capsule(inner, 0.1, 0.1)]
    for g, b in zip(geoms, bodies):
        g.body = b
    # A transform on the last body carrying a cylinder, and a ray.
    transform = kyn.GeomTransform(space)
    carried = kyn.Cylinder(None, 0.1, 0.2)
    carried.position = (0, 0, 0.05)
    transform.geom = carried
    transform.body = bodies[2]
    ray = kyn.Ray(inner, 2.0)
    ray.set((0, 0, 1), (0, 0, -1))
    floor = kyn.TriMesh(space, kyn.TriMeshData([(-2, -2, 0), (2, -2, 0), (0, 2, 0)], [(0, 1, 2)]))
    terrain = kyn.Heightfield(inner, kyn.HeightfieldData([[0, 0.1], [0.2, 0]], 4.0, 4.0))
    geoms += [carried, transform, ray, floor, terrain]
    hinge = kyn.HingeJoint(world)
    hinge.attach(bodies[0], bodies[1])
    ball = kyn.BallJoint(world, group)
    ball.attach(bodies[1], bodies[2])
    contact = kyn.ContactJoint(world, group, kyn.Surface(), kyn.collide(geoms[0], plane)[0])
    contact.attach(bodies[0], None)
    del plane
    assert space.make_contacts(world, group, kyn.Surface(mu=1)) > 0
    world.quick_step(0.01)
    return {"world": world, "space": space, "inner": inner, "group": group, "bodies": bodies, "geoms": geoms,
            "joints": [hinge, ball, contact]}


NAMES = ["world", "space", "group", "bodies", "geoms", "joints"]


def test_memory_count_starts_at_zero():
    gc.collect()
    assert kyn.memory_in_use() == (0, 0)


# Dropping needs a collection after each order (the references form cycles), so a spread of orders: every
# name first and last, both directions.
DROP_ORDERS = [NAMES[i:] + NAMES[:i] for i in range(len(NAMES))]
DROP_ORDERS += [list(reversed(o)) for o in DROP_ORDERS]
DROP_ORDERS += [list(o) for o in itertools.islice(itertools.permutations(NAMES), 0, 720, 37)]


def test_dropping_references_in_any_order_frees_everything():
    for order in DROP_ORDERS:
        held = scene()
        del held["inner"]
        for name in order:
            del held[name]
        gc.collect()
        assert kyn.memory_in_use() == (0, 0), order


def release(obj):
    for o in obj if isinstance(obj, list) else [obj]:
        o.destroy()


def test_destroying_in_any_order_frees_everything_at_once():
    for order in itertools.permutations(NAMES):
        held = scene()
        for name in order:
            release(held[name])
        release(held["inner"])
        # Every record is gone before Python drops a single object.
        assert kyn.memory_in_use() == (0, 0), order
        for name in NAMES:
            for o in held[name] if isinstance(held[name], list) else [held[name]]:
                assert not o.alive
    del held
    gc.collect()
    assert kyn.memory_in_use() == (0, 0)


def test_members_keep_their_containers_and_containers_their_members():
    world = kyn.World()
    world.gravity = (0, 0, -10)
    body = kyn.Body(world)
    for _ in range(5):
        kyn.Body(world)  # no reference kept: the world holds them
    space = kyn.SimpleSpace()
    kyn.Sphere(space, 1.0)
    del world
    gc.collect()
    assert body.alive and len(body.world.bodies) == 6
    body.world.step(0.1)
    assert body.position[2] == pytest.approx(-0.1)
    assert len(space) == 1 and space.geoms[0].radius == 1.0
    geom = space.geoms[0]
    del space
    gc.collect()
    assert geom.alive and isinstance(geom.space, kyn.SimpleSpace)
    geom.space.remove(geom)
    assert geom.space is None


def test_a_space_destroyed_first_lets_its_geoms_go():
    space = kyn.HashSpace()
    kept = kyn.Box(space)
    kyn.Sphere(space, 0.5)
    blocks = kyn.memory_in_use()[0]
    space.destroy()
    assert kept.alive and kept.space is None
    assert kyn.memory_in_use()[0] < blocks
    other = kyn.SimpleSpace()
    other.add(kept)
    assert kept.space is other


def test_world_destroyed_first_empties_the_groups_of_its_joints():
    w1, w2 = kyn.World(), kyn.World()
    group = kyn.JointGroup()
    j1 = kyn.BallJoint(w1, group)
    j2 = kyn.BallJoint(w2, group)
    j1.attach(kyn.Body(w1), None)
    w1.destroy()
    assert not j1.alive and not j2.alive and len(group) == 0
    kyn.HingeJoint(w2, group).attach(kyn.Body(w2), None)
    w2.step(0.01)
