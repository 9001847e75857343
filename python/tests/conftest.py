# Shared helpers of the Python tests: a small scene builder and a check that every record went back through
# the library's memory hooks.
import gc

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


@pytest.fixture
def no_leaks():
    """Fails the test when the library holds more memory after it than before."""
    gc.collect()
    before = kyn.memory_in_use()
    yield
    gc.collect()
    assert kyn.memory_in_use() == before
