"""A pyramid of boxes dropped on the ground: the height of each layer printed as it falls and settles."""
import kyn

world = kyn.World()
world.gravity = (0, 0, -9.81)
space = kyn.HashSpace()
contacts = kyn.JointGroup()
kyn.Plane(space, (0, 0, 1), 0)

side, gap, layers = 0.5, 0.02, 5
layer_of = {}
for layer in range(layers):
    count = layers - layer
    for i in range(count):
        body = kyn.Body(world)
        mass = kyn.Mass()
        mass.set_box(500, side, side, side)
        body.mass = mass
        x = (i - (count - 1) / 2) * (side + gap)
        body.position = (x, 0, 0.5 + side / 2 + layer * (side + gap))
        kyn.Box(space, (side, side, side)).body = body
        layer_of[body] = layer

surface = kyn.Surface(mu=0.8)
print("time  " + "  ".join(f"layer{k}" for k in range(layers)))
for step in range(301):
    if step % 30 == 0:
        heights = [[b.position[2] for b, k in layer_of.items() if k == layer] for layer in range(layers)]
        print(f"{step * 0.01:4.1f}  " + "  ".join(f"{sum(h) / len(h):6.3f}" for h in heights))
    space.make_contacts(world, contacts, surface, max_contacts=4)
    world.quick_step(0.01)
    contacts.empty()
