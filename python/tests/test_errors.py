# Misuse: what would end a C host's process raises a Python exception with the library's text, and the
# interpreter goes on; warnings arrive through the warnings module.
import math
import subprocess
import sys
import textwrap
import warnings

import pytest

import kyn
from conftest import dynamic_body


def hinge_on_two_bodies():
    world = kyn.World()
    j = kyn.HingeJoint(world)
    return world, j, kyn.Body(world)


# Refusals the library itself reports: the binding passes the call on and turns the report into kyn.Error.
def refused_by_library():
    space = kyn.HashSpace()
    plane = kyn.Plane(space)
    sphere = kyn.Sphere(space, 1.0)
    world, joint, body = hinge_on_two_bodies()
    return [
        (lambda: setattr(space, "levels", (4, 2)), "must have minlevel <= maxlevel in dHashSpaceSetLevels()"),
        (lambda: setattr(plane, "position", (0, 0, 1)), "geom must be placeable in dGeomSetPosition()"),
        (lambda: setattr(sphere, "offset_position", (0, 0, 1)), "geom must be on a body in dGeomSetOffsetPosition()"),
        (lambda: joint.attach(body, body), "can't have body1==body2 in dJointAttach()"),
    ]


# Refusals the binding finds before calling in, worded as the library words its own.
def refused_by_binding():
    world, joint, body = hinge_on_two_bodies()
    other = kyn.Body(kyn.World())
    m = kyn.Mass()
    m.set_sphere(1000, 0.1)
    m.translate(0.5, 0, 0)
    return [
        (lambda: world.step(0), "stepsize must be > 0 in dWorldStep()"),
        (lambda: world.quick_step(-1), "stepsize must be > 0 in dWorldQuickStep()"),
        (lambda: joint.attach(body, other), "joint and bodies must be in same world in dJointAttach()"),
        (lambda: setattr(body, "position", (0, math.nan, 0)), "non-finite argument in dBodySetPosition()"),
        (lambda: setattr(body, "linear_velocity", (math.inf, 0, 0)), "non-finite argument in dBodySetLinearVel()"),
        (lambda: kyn.Sphere(None, -1), "Bad argument(s) in dCreateSphere()"),
        (lambda: kyn.Mass().set_capsule(1, 4, 0.1, 0.2), "bad direction number in dMassSetCapsule()"),
        (lambda: setattr(joint, "axis", (0, 0, 0)), "zero length axis in dJointSetHingeAxis()"),
        (lambda: kyn.collide(kyn.Sphere(), kyn.Sphere(), 0), "no contacts requested in dCollide()"),
        (lambda: setattr(body, "mass", kyn.Mass()), "inconsistent mass"),
    ]


@pytest.mark.parametrize("source", [refused_by_library, refused_by_binding])
def test_refusals_raise_the_library_text(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kyn.KynWarning)
        for action, text in source():
            with pytest.raises(kyn.Error) as info:
                action()
            assert str(info.value).startswith(text)
            assert info.value.errnum == kyn.d_ERR_UASSERT
    # The library is still in working order.
    world = kyn.World()
    world.gravity = (0, 0, -1)
    b = dynamic_body(world, (0, 0, 0))
    world.step(1.0)
    assert b.position[2] == pytest.approx(-1.0)


def test_state_is_unchanged_by_a_refused_call():
    world, joint, body = hinge_on_two_bodies()
    joint.attach(body, None)
    with pytest.raises(kyn.Error):
        joint.attach(body, body)
    assert joint.bodies == (body, None)


def test_types_and_released_objects():
    world = kyn.World()
    body = kyn.Body(world)
    with pytest.raises(TypeError):
        body.position = "abc"
    with pytest.raises(TypeError):
        body.position = (1, 2)
    with pytest.raises(TypeError):
        kyn.HingeJoint(world).attach(kyn.Sphere(), None)
    body.destroy()
    with pytest.raises(kyn.ReleasedError, match="body has been destroyed"):
        body.position
    body.destroy()  # a second release does nothing
    geom = kyn.Box()
    geom.destroy()
    with pytest.raises(kyn.ReleasedError):
        kyn.SimpleSpace().add(geom)
    world.destroy()
    with pytest.raises(kyn.ReleasedError, match="world has been destroyed"):
        kyn.Body(world)


def test_an_unchecked_refusal_in_a_subprocess_leaves_the_interpreter_running():
    """The process carries on after a refusal and exits normally, as a C host would not."""
    code = textwrap.dedent(
        """
        import kyn
        space = kyn.HashSpace()
        try:
            space.levels = (5, 1)
        except kyn.Error as e:
            print("caught:", e)
        w = kyn.World()
        w.step(0.01)
        print("still running")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["caught: must have minlevel <= maxlevel in dHashSpaceSetLevels()", "still running"]


def test_library_warnings_arrive_as_python_warnings():
    m = kyn.Mass()
    with pytest.warns(kyn.KynWarning, match=r"mass must be > 0 in dMassCheck\(\) File \w+ Line \d+"):
        m.set_parameters(-1, 0, 0, 0, 1, 1, 1, 0, 0, 0)
    # A filter that turns warnings into errors raises once the library call has returned.
    with warnings.catch_warnings():
        warnings.simplefilter("error", kyn.KynWarning)
        with pytest.raises(kyn.KynWarning):
            m.set_parameters(-1, 0, 0, 0, 1, 1, 1, 0, 0, 0)
    m.set_parameters(2, 0, 0, 0, 1, 1, 1, 0, 0, 0)  # nothing left pending
    assert m.mass == 2


def test_destroying_a_world_with_grouped_joints_goes_without_warning(recwarn):
    world = kyn.World()
    group = kyn.JointGroup()
    a, b = kyn.Body(world), kyn.Body(world)
    kyn.BallJoint(world, group).attach(a, b)
    world.destroy()
    assert not [w for w in recwarn if issubclass(w.category, kyn.KynWarning)]
    assert len(group) == 0


# ---- Inside a near callback -----------------------------------------------------------------------------------


def pair_scene():
    space = kyn.SimpleSpace()
    a, b = kyn.Sphere(space, 1), kyn.Sphere(space, 1)
    return space, a, b


def test_exception_in_the_near_callback_propagates_and_unlocks_the_space():
    space, a, b = pair_scene()
    calls = []

    def near(g1, g2):
        calls.append((g1, g2))
        raise RuntimeError("from the callback")

    kyn.Sphere(space, 1)  # three overlapping spheres: three pairs, the first raises
    with pytest.raises(RuntimeError, match="from the callback"):
        space.collide(near)
    assert len(calls) == 1
    space.add(kyn.Box())  # unlocked again
    assert len(space) == 4


def test_changes_to_a_locked_space_are_refused_inside_the_callback():
    space, a, b = pair_scene()
    world = kyn.World()
    body = kyn.Body(world)
    a.body = body
    seen = []

    def near(g1, g2):
        for action, text in [
            (lambda: space.add(kyn.Box()), "invalid operation for locked space in dSpaceAdd()"),
            (lambda: setattr(g1, "position", (1, 2, 3)), "invalid operation for geom in locked space in dGeomSetPosition()"),
            (lambda: setattr(body, "position", (1, 2, 3)), "invalid operation for geom in locked space in dBodySetPosition()"),
            (lambda: kyn.Sphere(space, 1), "invalid operation for locked space in dCreateSphere()"),
        ]:
            with pytest.raises(kyn.Error) as info:
                action()
            seen.append(str(info.value) == text)

    space.collide(near)
    assert seen == [True] * 4


def test_objects_released_inside_the_callback_go_after_it():
    space, a, b = pair_scene()
    world = kyn.World()
    body = kyn.Body(world)
    b.body = body
    c = kyn.Sphere(space, 1)
    before = kyn.memory_in_use()
    pairs = []

    def near(g1, g2):
        pairs.append({g1, g2})
        if len(pairs) == 1:
            body.destroy()
            (g2 if g2 is not c else g1).destroy()
            assert kyn.memory_in_use() == before  # nothing freed yet

    space.collide(near)
    assert len(pairs) == 1 or all(g.alive for p in pairs[1:] for g in p)
    assert kyn.memory_in_use()[0] < before[0]
    assert not body.alive
