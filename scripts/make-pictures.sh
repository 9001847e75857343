#!/usr/bin/env bash
# Makes the README's pictures of the demo scenes with the viewer's headless mode: one small PNG per scene,
# docs/pictures/NAME.png, each taken at the moment that shows what the scene does.
# Usage: scripts/make-pictures.sh [PATH/TO/kyn_view]   (default build/kyn_view)
set -euo pipefail
cd "$(dirname "$0")/.."
view=${1:-build/kyn_view}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p docs/pictures
# Scene and the simulated second of its picture.
moments=(pyramid:1.2 chain:1.1 dominoes:6 ragdoll:5 shapes:0.6 car:3 spheres:2.5)
listed=$("$view" --help)
for entry in "${moments[@]}"; do
  name=${entry%%:*}
  seconds=${entry##*:}
  grep -q "^  $name " <<<"$listed" || continue  # a scene this build does not have
  "$view" --scene "$name" --seconds "$seconds" --every "$seconds" --size 480x270 --png "$tmp" >/dev/null
  cp "$tmp/$name-0001.png" "docs/pictures/$name.png"
  echo "docs/pictures/$name.png: $name at t = $seconds s"
done
