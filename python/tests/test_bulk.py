# Bulk state: whole arrays read and written in one call agree with the per-body properties.
import numpy as np
import pytest

import kyn
from conftest import dynamic_body


@pytest.fixture
def moving_scene():
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    rng = np.random.default_rng(7)
    bodies = []
    for i in range(50):
        b = dynamic_body(world, tuple(rng.uniform(-5, 5, 3)))
        b.linear_velocity = tuple(rng.uniform(-1, 1, 3))
        b.angular_velocity = tuple(rng.uniform(-3, 3, 3))
        bodies.append(b)
    for _ in range(10):
        world.step(0.01)
    return world, bodies


READS = [
    ("positions", "get_positions", "position", 3),
    ("quaternions", "get_quaternions", "quaternion", 4),
    ("linear_velocities", "get_linear_velocities", "linear_velocity", 3),
    ("angular_velocities", "get_angular_velocities", "angular_velocity", 3),
]


@pytest.mark.parametrize("method,function,prop,width", READS, ids=[r[0] for r in READS])
def test_bulk_reads_equal_per_body_reads(moving_scene, method, function, prop, width):
    _, bodies = moving_scene
    arr = kyn.BodyArray(bodies)
    expected = np.array([getattr(b, prop) for b in bodies], dtype=np.float32)
    got = getattr(arr, method)()
    assert got.dtype == np.float32 and got.shape == (len(bodies), width)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(getattr(kyn, function)(bodies), expected)
    out = np.zeros((len(bodies), width), np.float32)
    assert getattr(arr, method)(out=out) is not None
    np.testing.assert_array_equal(out, expected)


WRITES = [
    ("set_positions", "set_positions", "position", 3),
    ("set_quaternions", "set_quaternions", "quaternion", 4),
    ("set_linear_velocities", "set_linear_velocities", "linear_velocity", 3),
    ("set_angular_velocities", "set_angular_velocities", "angular_velocity", 3),
]


@pytest.mark.parametrize("method,function,prop,width", WRITES, ids=[w[0] for w in WRITES])
def test_bulk_writes_reach_every_body(moving_scene, method, function, prop, width):
    _, bodies = moving_scene
    rng = np.random.default_rng(3)
    values = rng.uniform(-1, 1, (len(bodies), width)).astype(np.float32)
    if width == 4:
        values /= np.linalg.norm(values, axis=1, keepdims=True)
    getattr(kyn.BodyArray(bodies), method)(values)
    got = np.array([getattr(b, prop) for b in bodies], dtype=np.float32)
    np.testing.assert_allclose(got, values, atol=1e-6)
    # A list of lists of Python floats works too.
    getattr(kyn, function)(bodies, values[::-1].tolist())
    got = np.array([getattr(b, prop) for b in bodies], dtype=np.float32)
    np.testing.assert_allclose(got, values[::-1], atol=1e-6)


def test_bulk_calls_refuse_bad_arrays_and_released_bodies(moving_scene):
    world, bodies = moving_scene
    arr = kyn.BodyArray(bodies)
    with pytest.raises(ValueError):
        arr.set_positions(np.zeros((3, 3), np.float32))
    with pytest.raises(ValueError):
        arr.positions(out=np.zeros((len(bodies), 4), np.float32))
    with pytest.raises(TypeError):
        arr.positions(out=np.zeros((len(bodies), 3), np.float64))
    bad = np.zeros((len(bodies), 3), np.float32)
    bad[7, 1] = np.nan
    before = arr.positions()
    with pytest.raises(kyn.Error, match="non-finite argument in dBodySetPosition()"):
        arr.set_positions(bad)
    np.testing.assert_array_equal(arr.positions(), before)  # nothing was written
    with pytest.raises(kyn.Error):
        arr.set_quaternions(np.zeros((len(bodies), 4), np.float32))
    with pytest.raises(TypeError):
        kyn.BodyArray([bodies[0], "not a body"])
    bodies[3].destroy()
    with pytest.raises(kyn.ReleasedError):
        arr.positions()
    world.destroy()
    with pytest.raises(kyn.ReleasedError):
        kyn.get_positions(bodies[:2])
