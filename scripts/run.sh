#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs, and makes a
# movie of the bundled samples (samples/) with quenlay-make, printing where
# it is. The settings folder is the program's own (~/.quenlay, or
# $QUENLAY_PREFIX); questions are answered Yes (--yes), so the XviD codec is
# installed into it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quenlay quenlay-make
movie=$(build/bin/quenlay-make --yes --photos samples/photos --music samples/music.mp3 --size 640x480 \
  --output "$PWD/build/Quenlay-samples.mp4")
echo "The movie is $movie"
