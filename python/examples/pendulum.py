"""A pendulum on a hinge: its measured period compared with the formula T = 2 pi sqrt(L / g) (with the
finite-amplitude correction)."""
import math

import kyn

g, length, amplitude, dt = 9.81, 1.0, 0.2, 1e-3
world = kyn.World()
world.gravity = (0, 0, -g)
bob = kyn.Body(world)
mass = kyn.Mass()
mass.set_sphere_total(1.0, 0.01)
bob.mass = mass
bob.position = (length * math.sin(amplitude), 0, -length * math.cos(amplitude))
hinge = kyn.HingeJoint(world)
hinge.attach(bob, None)
hinge.anchor = (0, 0, 0)
hinge.axis = (0, 1, 0)

crossings, t, x = [], 0.0, bob.position[0]
while len(crossings) < 11:
    world.step(dt)
    t += dt
    nx = bob.position[0]
    if (x > 0) != (nx > 0):
        crossings.append(t - dt * nx / (nx - x))
    x = nx

measured = (crossings[-1] - crossings[0]) / 5
formula = 2 * math.pi * math.sqrt((length**2 + 0.4 * 0.01**2) / (g * length)) * (1 + amplitude**2 / 16)
print(f"measured period {measured:.5f} s, formula {formula:.5f} s, difference {100 * (measured / formula - 1):+.3f} %")
