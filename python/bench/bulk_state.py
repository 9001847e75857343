"""Bulk-state benchmark: the same scene and loop in Python (kyn) and in C (kyn_bench_python_peer), timed side
by side; prints both times and their ratio.

    python3 python/bench/bulk_state.py [--build BUILD] [--bodies N] [--steps N] [--rounds N]

BUILD is the CMake build folder holding python/kyn and kyn_bench_python_peer (default: build). The rounds
alternate the two sides and the best time of each counts; the ratio is taken on processor time, which a busy
machine disturbs less than wall time (both are printed). Both sides end in the same state (the checksum of the
final positions must agree), so they did the same work.
"""
import argparse
import os
import subprocess
import sys
import time


def python_side(kyn, np, count, steps):
    world = kyn.World()
    world.gravity = (0, 0, -9.81)
    space = kyn.HashSpace()
    group = kyn.JointGroup()
    kyn.Plane(space, (0, 0, 1), 0)
    bodies = []
    for i in range(count):
        b = kyn.Body(world)
        m = kyn.Mass()
        m.set_sphere(1000, 0.1)
        b.mass = m
        x = (i % 10 - 4.5) * 0.25 + 0.01 * ((i * 7) % 5)
        y = ((i // 10) % 10 - 4.5) * 0.25 + 0.01 * ((i * 3) % 4)
        z = 0.15 + (i // 100) * 0.25
        b.position = (x, y, z)
        kyn.Sphere(space, 0.1).body = b
        bodies.append(b)
    state = kyn.BodyArray(bodies)
    surface = kyn.Surface(mu=0.5)
    pos = np.empty((count, 3), np.float32)
    quat = np.empty((count, 4), np.float32)
    lvel = np.empty((count, 3), np.float32)
    avel = np.empty((count, 3), np.float32)
    make_contacts, step, empty = space.make_contacts, world.quick_step, group.empty
    cpu_start = time.process_time()
    start = time.perf_counter()
    for _ in range(steps):
        make_contacts(world, group, surface, 4)
        step(0.005)
        empty()
        state.positions(pos)
        state.quaternions(quat)
        state.linear_velocities(lvel)
        state.angular_velocities(avel)
    seconds = time.perf_counter() - start
    cpu_seconds = time.process_time() - cpu_start
    checksum = float(np.sum(pos.astype(np.float64)))
    world.destroy()
    space.destroy()
    group.destroy()
    return seconds, cpu_seconds, checksum


def c_side(peer, count, steps):
    out = subprocess.run([peer, str(count), str(steps)], capture_output=True, text=True, check=True).stdout
    fields = dict(item.split("=") for item in out.split())
    return float(fields["seconds"]), float(fields["cpu_seconds"]), float(fields["checksum"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--bodies", type=int, default=1000)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import numpy as np

    import kyn

    peer = os.path.join(args.build, "kyn_bench_python_peer")
    best = {"py": [float("inf")] * 2, "c": [float("inf")] * 2}
    for _ in range(args.rounds):
        # Each side in a fresh state of the library's random generator: the Python side in a fresh process.
        out = subprocess.run(
            [sys.executable, "-c",
             "import sys; sys.path.insert(0, %r); import kyn, numpy, runpy; "
             "m = runpy.run_path(%r); print(*m['python_side'](kyn, numpy, %d, %d))"
             % (os.path.join(args.build, "python"), os.path.abspath(__file__), args.bodies, args.steps)],
            capture_output=True, text=True, check=True).stdout.split()
        py = [float(v) for v in out]
        c = c_side(peer, args.bodies, args.steps)
        if abs(py[2] - c[2]) > 1e-6 * max(1.0, abs(c[2])):
            sys.exit(f"the two sides ended in different states: checksum {py[2]} (python) vs {c[2]} (c)")
        for side, values in (("py", py), ("c", c)):
            best[side] = [min(a, b) for a, b in zip(best[side], values[:2])]
    per_step = 1e3 / args.steps
    py_wall, py_cpu = best["py"]
    c_wall, c_cpu = best["c"]
    print(f"bodies={args.bodies} steps={args.steps} rounds={args.rounds} "
          f"python_ms_per_step={py_wall * per_step:.4f} c_ms_per_step={c_wall * per_step:.4f} "
          f"python_cpu_ms_per_step={py_cpu * per_step:.4f} c_cpu_ms_per_step={c_cpu * per_step:.4f} "
          f"ratio={py_cpu / c_cpu:.4f} wall_ratio={py_wall / c_wall:.4f}")
    del kyn, np


if __name__ == "__main__":
    main()
