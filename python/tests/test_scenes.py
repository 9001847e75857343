# Scenes of every shape and every joint type the package binds, stepped with both steppers and held against
# the physics they must show.
import math

import pytest

import kyn
from conftest import box_mass, cube_convex, dynamic_body, sphere_mass

STEPPERS = ["step", "quick_step"]
# How far a joint may drift in the tests below: the iterative stepper converges only approximately.
DRIFT = {"step": 5e-3, "quick_step": 3e-2}


def ground_scene(space_kind=kyn.HashSpace):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    world.erp = 0.2
    world.cfm = 1e-5
    space = space_kind()
    kyn.Plane(space, (0, 0, 1), 0)
    return world, space, kyn.JointGroup()


def run(world, space, group, stepper, steps, dt=0.01, surface=None):
    surface = surface or kyn.Surface(mu=1.0)
    step = getattr(world, stepper)
    for _ in range(steps):
        space.make_contacts(world, group, surface, max_contacts=8)
        step(dt)
        group.empty()


# (name, geom factory, mass, height of the resting centre above the plane)
SHAPES = [
    ("sphere", lambda s: kyn.Sphere(s, 0.25), sphere_mass(0.25), 0.25),
    ("box", lambda s: kyn.Box(s, (0.4, 0.6, 0.3)), box_mass((0.4, 0.6, 0.3)), 0.15),
    ("capsule", lambda s: kyn.Capsule(s, 0.2, 0.5), sphere_mass(0.2), 0.2 + 0.25),
    ("convex", lambda s: cube_convex(s, 0.2), box_mass((0.4, 0.4, 0.4)), 0.2),
    ("cylinder", lambda s: kyn.Cylinder(s, 0.3, 0.4), box_mass((0.4, 0.4, 0.4)), 0.2),
    ("transform", lambda s: carried_sphere(s, 0.2, (0, 0, -0.3)), sphere_mass(0.2), 0.5),
]


def carried_sphere(space, radius, offset):
    """A sphere carried by a transform, offset in the transform's frame."""
    t = kyn.GeomTransform(space)
    sphere = kyn.Sphere(None, radius)
    sphere.position = offset
    t.geom = sphere
    return t

# Every space kind, built by a factory taking the parent space.
SPACES = [
    ("simple", kyn.SimpleSpace),
    ("hash", kyn.HashSpace),
    ("sap", lambda parent=None: kyn.SweepAndPruneSpace(parent, kyn.SAP_AXES_ZXY)),
    ("quadtree", lambda parent=None: kyn.QuadTreeSpace(parent, (0, 0, 0), (8, 8, 8), 3)),
]


@pytest.mark.parametrize("stepper", STEPPERS)
@pytest.mark.parametrize("name,make,mass,rest", SHAPES, ids=[s[0] for s in SHAPES])
def test_shape_comes_to_rest_on_the_plane(no_leaks, stepper, name, make, mass, rest):
    world, space, group = ground_scene()
    body = dynamic_body(world, (0, 0, rest + 0.5), mass)
    geom = make(space)
    geom.body = body
    run(world, space, group, stepper, 300)
    x, y, z = body.position
    assert z == pytest.approx(rest, abs=0.01)
    assert abs(x) < 1e-3 and abs(y) < 1e-3
    assert math.sqrt(sum(v * v for v in body.linear_velocity)) < 0.05
    assert geom.position == body.position


@pytest.mark.parametrize("space_kind", [s[1] for s in SPACES], ids=[s[0] for s in SPACES])
def test_python_near_callback_and_built_in_path_give_the_same_motion(space_kind):
    """The same stack stepped with contacts made in Python and by the built-in path ends in the same state."""

    def build():
        world, space, group = ground_scene(space_kind)
        bodies = []
        for i in range(4):
            b = dynamic_body(world, (0.01 * i, 0, 0.2 + 0.45 * i), box_mass((0.4, 0.4, 0.4)))
            kyn.Box(space, (0.4, 0.4, 0.4)).body = b
            bodies.append(b)
        return world, space, group, bodies

    surface = kyn.Surface(mu=0.8, mode=kyn.ContactBounce, bounce=0.1, bounce_vel=0.2)
    w1, s1, g1, b1 = build()
    w2, s2, g2, b2 = build()

    def near(a, b):
        for c in kyn.collide(a, b, max_contacts=8):
            j = kyn.ContactJoint(w2, g2, surface, c)
            j.attach(a.body, b.body)

    # The iterative stepper shuffles its rows with the library's random generator: same seed for both runs.
    kyn.set_random_seed(11)
    for _ in range(120):
        s1.make_contacts(w1, g1, surface, max_contacts=8)
        w1.quick_step(0.01)
        g1.empty()
    kyn.set_random_seed(11)
    for _ in range(120):
        s2.collide(near)
        w2.quick_step(0.01)
        g2.empty()
    for x, y in zip(b1, b2):
        assert x.position == y.position
        assert x.quaternion == y.quaternion
    assert b1[-1].position[2] == pytest.approx(0.2 + 0.4 * 3, abs=0.02)  # the stack stands


def test_contact_normals_point_from_the_second_geom_to_the_first():
    space = kyn.SimpleSpace()
    ground = kyn.Plane(space, (0, 0, 1), 0)
    ball = kyn.Sphere(space, 0.5)
    ball.position = (0, 0, 0.4)
    contacts = kyn.collide(ball, ground, max_contacts=4)
    assert len(contacts) == 1
    c = contacts[0]
    assert c.g1 is ball and c.g2 is ground
    assert c.normal == pytest.approx((0, 0, 1))
    assert c.depth == pytest.approx(0.1, abs=1e-6)
    flipped = kyn.collide(ground, ball)[0]
    assert flipped.normal == pytest.approx((0, 0, -1))
    # A convex cube sunk 0.05 into the plane: its four bottom corners, each 0.05 deep.
    cube = cube_convex(space, 0.5)
    cube.position = (3, 0, 0.45)
    corners = kyn.collide(cube, ground, max_contacts=8)
    assert len(corners) == 4
    for c in corners:
        assert c.depth == pytest.approx(0.05, abs=1e-5) and c.normal == pytest.approx((0, 0, 1))
        assert abs(abs(c.pos[0] - 3) - 0.5) < 1e-5 and abs(abs(c.pos[1]) - 0.5) < 1e-5


def test_a_ray_reports_its_hit_as_a_contact():
    target = kyn.Sphere(None, 1.0)
    ray = kyn.Ray(None, 10.0)
    ray.set((0, 0, 5), (0, 0, -2))
    assert ray.get() == ((0, 0, 5), (0, 0, -1))
    (hit,) = kyn.collide(ray, target)
    assert hit.pos == pytest.approx((0, 0, 1), abs=1e-6)
    assert hit.depth == pytest.approx(4.0, abs=1e-6)
    assert hit.normal == pytest.approx((0, 0, 1), abs=1e-6)
    ray.length = 3.0
    assert kyn.collide(ray, target) == []


def test_a_transform_holds_its_geom_and_names_it_in_contacts():
    t = carried_sphere(None, 0.5, (0, 0, 2))
    carried = t.geom
    ground = kyn.Plane(None, (0, 0, 1), 0)
    t.position = (0, 0, -1.7)
    (c,) = kyn.collide(t, ground)
    assert c.g1 is carried and c.depth == pytest.approx(0.2, abs=1e-6)
    t.info = True
    assert kyn.collide(t, ground)[0].g1 is t
    with pytest.raises(kyn.Error):
        kyn.SimpleSpace().add(carried)  # it is the transform's
    t.geom = None
    assert carried.alive and t.geom is None
    del t
    assert carried.alive


@pytest.mark.parametrize("inner_kind", [s[1] for s in SPACES], ids=[s[0] for s in SPACES])
def test_nested_spaces_collide_through_the_built_in_path(inner_kind):
    world, space, group = ground_scene(kyn.SimpleSpace)
    inner = inner_kind(space)
    body = dynamic_body(world, (0, 0, 0.2), sphere_mass(0.25))
    kyn.Sphere(inner, 0.25).body = body
    assert inner.space is space
    assert space.make_contacts(world, group, kyn.Surface(mu=1)) == 1
    run(world, space, group, "step", 200)
    assert body.position[2] == pytest.approx(0.25, abs=0.01)


# ---- Joints -------------------------------------------------------------------------------------------------------


def swinging_pair(world):
    """A body hanging 1 m to the side of the origin, about to swing down."""
    b = dynamic_body(world, (1, 0, 0), sphere_mass(0.05))
    return b


def dist(p, q):
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(p, q)))


@pytest.mark.parametrize("stepper", STEPPERS)
def test_ball_joint_keeps_the_anchor_distance(stepper):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    b = swinging_pair(world)
    j = kyn.BallJoint(world)
    j.attach(b, None)
    j.anchor = (0, 0, 0)
    for _ in range(100):
        getattr(world, stepper)(0.005)
    assert dist(b.position, (0, 0, 0)) == pytest.approx(1.0, abs=DRIFT[stepper])
    assert b.position[2] < -0.3
    assert j.bodies == (b, None)
    assert j.type == kyn.JointTypeBall


@pytest.mark.parametrize("stepper", STEPPERS)
def test_hinge_keeps_the_body_in_the_plane_normal_to_its_axis(stepper):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    b = swinging_pair(world)
    b.linear_velocity = (0, 0.5, 0)  # pushes out of the x-z plane: the hinge must take it
    j = kyn.HingeJoint(world)
    j.attach(b, None)
    j.anchor = (0, 0, 0)
    j.axis = (0, 1, 0)
    for _ in range(100):
        getattr(world, stepper)(0.005)
    assert abs(b.position[1]) < DRIFT[stepper]
    assert dist(b.position, (0, 0, 0)) == pytest.approx(1.0, abs=DRIFT[stepper])
    # Body 1 turned about +y by the angle its offset swept: from +x down towards -z is a positive turn.
    assert j.angle == pytest.approx(math.atan2(-b.position[2], b.position[0]), abs=2 * DRIFT[stepper])


def test_hinge_stop_holds_the_angle():
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    b = swinging_pair(world)
    j = kyn.HingeJoint(world)
    j.attach(b, None)
    j.anchor = (0, 0, 0)
    j.axis = (0, 1, 0)
    j.lo_stop = -0.5
    j.hi_stop = 0.5
    assert j.get_param(kyn.ParamHiStop) == pytest.approx(0.5)
    for _ in range(400):
        world.step(0.005)
    assert j.angle <= 0.5 + 0.02


@pytest.mark.parametrize("stepper", STEPPERS)
def test_slider_moves_only_along_its_axis(stepper):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    b = dynamic_body(world, (0, 0, 0), sphere_mass(0.1))
    j = kyn.SliderJoint(world)
    j.attach(b, None)
    j.axis = (1, 0, 1)  # a 45 degree incline without friction
    t = 0.5
    for _ in range(100):
        getattr(world, stepper)(0.005)
    x, y, z = b.position
    assert abs(y) < 1e-4 and x == pytest.approx(z, abs=1e-3)
    # Acceleration along the incline is g sin 45: s = g t^2 / (2 sqrt 2), downwards along +axis is negative.
    assert j.position == pytest.approx(-9.81 * t * t / (2 * math.sqrt(2)), rel=0.02)


@pytest.mark.parametrize("stepper", STEPPERS)
def test_fixed_joint_carries_its_body_rigidly(stepper):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    a = dynamic_body(world, (0, 0, 0), sphere_mass(0.1))
    b = dynamic_body(world, (0.5, 0, 0), sphere_mass(0.1))
    j = kyn.FixedJoint(world)
    j.attach(a, b)
    j.set_fixed()
    a.angular_velocity = (0, 0, 1.0)
    for _ in range(100):
        getattr(world, stepper)(0.005)
    assert dist(a.position, b.position) == pytest.approx(0.5, abs=2e-3)
    assert a.quaternion == pytest.approx(b.quaternion, abs=2e-3)
    assert a.position[2] == pytest.approx(b.position[2], abs=2e-3)


def test_null_joint_leaves_free_fall_alone():
    world = kyn.World()
    world.gravity = (0, 0, -10)
    a = dynamic_body(world, (0, 0, 0))
    b = dynamic_body(world, (1, 0, 0))
    j = kyn.NullJoint(world)
    j.attach(a, b)
    for _ in range(100):
        world.step(0.01)
    # Semi-implicit Euler: after n steps z = -g dt^2 n (n + 1) / 2.
    assert a.position[2] == pytest.approx(-10 * 0.01 * 0.01 * 100 * 101 / 2, rel=1e-4)
    assert b.position[2] == pytest.approx(a.position[2], rel=1e-6)
    assert j.type == kyn.JointTypeNull


def test_joint_group_and_world_list_their_members():
    world = kyn.World()
    group = kyn.JointGroup()
    bodies = [kyn.Body(world) for _ in range(3)]
    free = kyn.BallJoint(world)
    grouped = [kyn.HingeJoint(world, group) for _ in range(2)]
    assert set(world.bodies) == set(bodies)
    assert world.joints == [free]
    assert len(group) == 2
    grouped[0].attach(bodies[0], bodies[1])
    assert bodies[0].joints == [grouped[0]]
    group.empty()
    assert len(group) == 0 and not grouped[0].alive
    assert bodies[0].joints == []


def test_universal_joint_keeps_its_axes_perpendicular():
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    b = swinging_pair(world)
    b.angular_velocity = (0.3, 0.2, 0.5)
    j = kyn.UniversalJoint(world)
    j.attach(b, None)
    j.anchor = (0, 0, 0)
    j.axis1 = (1, 0, 0)
    j.axis2 = (0, 1, 0)
    j.hi_stop2 = 10.0
    for _ in range(200):
        world.step(0.005)
    a1, a2 = j.axis1, j.axis2
    assert abs(sum(x * y for x, y in zip(a1, a2))) < 1e-3
    assert dist(b.position, (0, 0, 0)) == pytest.approx(1.0, abs=5e-3)
    assert j.type == kyn.JointTypeUniversal and j.get_param(kyn.ParamGroup2 + kyn.ParamHiStop) == 10.0


def test_hinge2_wheel_spins_about_its_axis_and_stays_on_its_anchor():
    world = kyn.World()
    chassis = dynamic_body(world, (0, 0, 0), box_mass((1, 1, 0.2), 10))
    wheel = dynamic_body(world, (0, 0.6, 0), sphere_mass(0.2))
    j = kyn.Hinge2Joint(world)
    j.attach(chassis, wheel)
    j.anchor = (0, 0.6, 0)
    j.axis1 = (0, 0, 1)
    j.axis2 = (0, 1, 0)
    j.lo_stop = j.hi_stop = 0.0  # no steering
    j.vel2 = 5.0
    j.fmax2 = 100.0
    for _ in range(100):
        world.step(0.01)
    assert j.angle2_rate == pytest.approx(5.0, rel=1e-3)  # the motor reached its speed
    assert dist(j.anchor, j.anchor2) < 1e-3
    assert abs(j.angle1) < 1e-3


def test_motors_drive_their_axes_to_the_target_speed():
    world = kyn.World()
    spinner = dynamic_body(world, (0, 0, 0))
    am = kyn.AMotorJoint(world)
    am.attach(spinner, None)
    am.mode = kyn.AMotorUser
    am.num_axes = 1
    am.set_axis(0, 0, (0, 0, 1))
    am.vel = 2.0
    am.fmax = 100.0
    slider = dynamic_body(world, (5, 0, 0))
    lm = kyn.LMotorJoint(world)
    lm.attach(slider, None)
    lm.num_axes = 1
    lm.set_axis(0, 0, (1, 0, 0))
    lm.vel = 1.5
    lm.fmax = 100.0
    for _ in range(50):
        world.step(0.01)
    assert spinner.angular_velocity == pytest.approx((0, 0, 2.0), abs=1e-4)
    assert slider.linear_velocity == pytest.approx((1.5, 0, 0), abs=1e-4)
    assert am.axis(0) == pytest.approx((0, 0, 1)) and lm.num_axes == 1
    with pytest.raises(kyn.Error, match="Bad argument"):
        am.set_axis(3, 0, (1, 0, 0))


def test_plane2d_keeps_a_body_in_its_plane():
    world = kyn.World()
    world.gravity = (0, -9.81, 0)
    b = dynamic_body(world, (0, 0, 0))
    b.linear_velocity = (1, 0, 1)
    b.angular_velocity = (1, 1, 1)
    j = kyn.Plane2DJoint(world)
    j.attach(b, None)
    for _ in range(100):
        world.step(0.01)
    x, y, z = b.position
    assert abs(z) < 1e-3 and x == pytest.approx(1.0, abs=1e-2) and y < -4
    wx, wy, wz = b.angular_velocity
    assert abs(wx) < 1e-3 and abs(wy) < 1e-3 and wz == pytest.approx(1.0, abs=1e-2)


# (class, how to set its slide axis along z through the body, sideways pull the joint must take) for the
# joints whose first body slides; the prismatic-universal joint lets its body, and so its slide axis, tilt.
SLIDES = [
    ("piston", kyn.PistonJoint, lambda j: (setattr(j, "anchor", (0, 0, 0)), setattr(j, "axis", (0, 0, 1))), 0.5),
    ("pr", kyn.PRJoint, lambda j: (setattr(j, "anchor", (0, 0, 0)), setattr(j, "axis1", (0, 0, 1)),
                                   setattr(j, "axis2", (1, 0, 0))), 0.5),
    ("pu", kyn.PUJoint, lambda j: (setattr(j, "anchor", (0, 0, 0)), setattr(j, "axis1", (1, 0, 0)),
                                   setattr(j, "axis2", (0, 1, 0)), setattr(j, "axis3", (0, 0, 1))), 0.0),
]


@pytest.mark.parametrize("name,cls,setup,pull", SLIDES, ids=[s[0] for s in SLIDES])
def test_slide_joints_let_their_body_fall_along_the_axis_only(name, cls, setup, pull):
    world = kyn.World()
    world.gravity = (pull, 0, -10)
    b = dynamic_body(world, (0, 0, 0))
    j = cls(world)
    j.attach(b, None)
    setup(j)
    for _ in range(100):
        world.step(0.01)
    x, y, z = b.position
    assert abs(x) < 2e-3 and abs(y) < 2e-3
    assert z == pytest.approx(-10 * 0.01 * 0.01 * 100 * 101 / 2, rel=1e-3)
    assert abs(j.position) == pytest.approx(abs(z), rel=1e-3)


def floor_mesh(half=5.0):
    """A square floor of two triangles at z = 0, facing up."""
    vertices = [(-half, -half, 0), (half, -half, 0), (half, half, 0), (-half, half, 0)]
    return kyn.TriMeshData(vertices, [(0, 1, 2), (0, 2, 3)])


@pytest.mark.parametrize("name,make,mass,rest", SHAPES[:2], ids=[s[0] for s in SHAPES[:2]])
def test_shapes_come_to_rest_on_a_mesh_floor(no_leaks, name, make, mass, rest):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    space = kyn.HashSpace()
    group = kyn.JointGroup()
    floor = kyn.TriMesh(space, floor_mesh())
    body = dynamic_body(world, (0.3, 0.2, rest + 0.3), mass)
    make(space).body = body
    run(world, space, group, "quick_step", 300)
    assert body.position[2] == pytest.approx(rest, abs=0.01)
    assert floor.triangle_count == 2
    assert floor.triangle(1) == ((-5, -5, 0), (5, 5, 0), (-5, 5, 0))


def test_mesh_contacts_name_their_triangle():
    floor = kyn.TriMesh(None, floor_mesh())
    ball = kyn.Sphere(None, 0.5)
    for (x, y), triangle in [((2, -1), 0), ((-2, 1), 1)]:
        ball.position = (x, y, 0.4)
        (c,) = kyn.collide(ball, floor)
        assert c.g2 is floor and c.side2 == triangle and c.side1 == -1
        assert c.normal == pytest.approx((0, 0, 1), abs=1e-5) and c.depth == pytest.approx(0.1, abs=1e-5)
    ball.position = (0, 0, -0.4)  # below the floor: triangles collide on their front side only
    assert kyn.collide(ball, floor) == []


# The heightfield's up axis is its y: turned a quarter about x, y becomes the world's z.
Y_UP_TO_Z_UP = ((1, 0, 0), (0, 0, -1), (0, 1, 0))


def test_a_sphere_rests_on_a_heightfield():
    import numpy as np

    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    space = kyn.HashSpace()
    group = kyn.JointGroup()
    data = kyn.HeightfieldData(np.full((9, 9), 0.3, np.float32), 8.0, 8.0)
    terrain = kyn.Heightfield(space, data)
    terrain.rotation = Y_UP_TO_Z_UP
    probe = kyn.Sphere(None, 0.5)
    probe.position = (0.3, -0.2, 0.7)
    (c,) = kyn.collide(probe, terrain)
    assert c.depth == pytest.approx(0.1, abs=1e-5) and c.normal == pytest.approx((0, 0, 1), abs=1e-5)
    body = dynamic_body(world, (0.3, -0.2, 1.2), sphere_mass(0.5))
    kyn.Sphere(space, 0.5).body = body
    run(world, space, group, "quick_step", 200)
    assert body.position[2] == pytest.approx(0.8, abs=0.01)
    with pytest.raises(kyn.Error):
        kyn.HeightfieldData(np.zeros((1, 5), np.float32), 1.0, 1.0)
