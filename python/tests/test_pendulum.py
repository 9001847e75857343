# A pendulum's period against the formula.
import math

import pytest

import kyn


def measure_period(stepper, length, amplitude, dt=1e-3):
    world = kyn.World()
    g = 9.81
    world.gravity = (0, 0, -g)
    bob = kyn.Body(world)
    radius = 0.02
    m = kyn.Mass()
    m.set_sphere_total(1.0, radius)
    bob.mass = m
    bob.position = (length * math.sin(amplitude), 0, -length * math.cos(amplitude))
    hinge = kyn.HingeJoint(world)
    hinge.attach(bob, None)
    hinge.anchor = (0, 0, 0)
    hinge.axis = (0, 1, 0)
    step = getattr(world, stepper)
    # Times at which the bob crosses the vertical, interpolated within the step.
    crossings = []
    t, x = 0.0, bob.position[0]
    while len(crossings) < 5 and t < 20:
        step(dt)
        t += dt
        nx = bob.position[0]
        if x > 0 >= nx or x < 0 <= nx:
            crossings.append(t - dt * nx / (nx - x))
        x = nx
    assert len(crossings) == 5
    # Two crossings per period.
    period = (crossings[4] - crossings[0]) / 2
    # A physical pendulum: the bob's own inertia adds to m L^2.
    inertia = length**2 + 0.4 * radius**2
    small = 2 * math.pi * math.sqrt(inertia / (g * length))
    # The finite-amplitude series: T = T0 (1 + theta^2 / 16 + 11 theta^4 / 3072).
    expected = small * (1 + amplitude**2 / 16 + 11 * amplitude**4 / 3072)
    return period, expected


# The exact stepper solves the hinge to round-off; the iterative one leaves a little slack per step.
@pytest.mark.parametrize("stepper,tolerance", [("step", 1e-4), ("quick_step", 3e-3)])
@pytest.mark.parametrize("length,amplitude", [(1.0, 0.1), (0.5, 0.5)])
def test_pendulum_period_matches_the_formula(stepper, tolerance, length, amplitude):
    period, expected = measure_period(stepper, length, amplitude)
    assert period == pytest.approx(expected, rel=tolerance)
