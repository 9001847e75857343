"""A thousand spheres falling into a pile, stepped 10,000 times with the whole state read in bulk after
every step; prints the steps per second."""
import time

import numpy as np

import kyn

world = kyn.World()
world.gravity = (0, 0, -9.81)
world.auto_disable = True
space = kyn.HashSpace()
contacts = kyn.JointGroup()
kyn.Plane(space, (0, 0, 1), 0)

bodies = []
rng = np.random.default_rng(1)
for i in range(1000):
    body = kyn.Body(world)
    mass = kyn.Mass()
    mass.set_sphere(1000, 0.1)
    body.mass = mass
    body.position = (rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(0.2, 3))
    kyn.Sphere(space, 0.1).body = body
    bodies.append(body)

state = kyn.BodyArray(bodies)
pos = np.empty((len(bodies), 3), np.float32)
quat = np.empty((len(bodies), 4), np.float32)
vel = np.empty((len(bodies), 3), np.float32)
surface = kyn.Surface(mu=0.5)
steps = 10_000
start = time.perf_counter()
for step in range(steps):
    space.make_contacts(world, contacts, surface, max_contacts=4)
    world.quick_step(0.005)
    contacts.empty()
    state.positions(out=pos)
    state.quaternions(out=quat)
    state.linear_velocities(out=vel)
    if step % 2000 == 0:
        print(f"step {step:5d}: mean height {pos[:, 2].mean():.3f} m, fastest {np.linalg.norm(vel, axis=1).max():.2f} m/s")
elapsed = time.perf_counter() - start
print(f"{steps} steps of {len(bodies)} bodies in {elapsed:.2f} s: {steps / elapsed:.0f} steps per second")
