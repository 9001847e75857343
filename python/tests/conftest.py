# Shared helpers of the Python tests: a small scene builder and a check that every record went back through
# the library's memory hooks.
import gc
import itertools
import math

import pytest

import kyn


def sphere_mass(radius, total=1.0):
    m = kyn.Mass()
    m.set_sphere_total(total, radius)
    return m


def box_mass(lengths, total=1.0):
    m = kyn.Mass()
    m.set_box_total(total, *lengths)
    return m


def dynamic_body(world, position, mass=None):
    b = kyn.Body(world)
    b.mass = mass if mass is not None else sphere_mass(0.1)
    b.position = position
    return b


@pytest.fixture(autouse=True)
def same_random_sequence():
    """Every test starts from the same state of the library's random generator, whatever ran before it."""
    kyn.set_random_seed(0)


@pytest.fixture
def no_leaks():
    """Fails the test when the library holds more memory after it than before."""
    gc.collect()
    before = kyn.memory_in_use()
    yield
    gc.collect()
    assert kyn.memory_in_use() == before


def cube_convex(space, half):
    """A cube of half side `half` as a convex geom: six planes, eight corners, counter-clockwise faces."""
    points = [c for c in itertools.product((-half, half), repeat=3)]
    planes, polygons = [], []
    for axis in range(3):
        for sign in (-1, 1):
            n = [0.0, 0.0, 0.0]
            n[axis] = float(sign)
            planes.append((*n, half))
            face = [i for i, p in enumerate(points) if p[axis] == sign * half]
            # A basis (u, w) of the face with u x w = n, so that increasing angle runs counter-clockwise.
            u = [0.0, 0.0, 0.0]
            u[(axis + 1) % 3] = 1.0
            w = [n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]]
            face.sort(key=lambda i: math.atan2(sum(a * b for a, b in zip(points[i], w)),
                                               sum(a * b for a, b in zip(points[i], u))))
            polygons.append(face)
    return kyn.Convex(space, planes, points, polygons)
