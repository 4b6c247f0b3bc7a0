#!/usr/bin/env bash
# Builds tortuosity, generates a porous sample and measures it. Everything goes to demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tortuosity make_sample

mkdir -p demo
cp build/release/app/tortuosity demo/tortuosity
build/release/tools/make_sample demo/sample.img 96 96 96 --seed 7
cat > demo/tortuosityPAR.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Parameters>
  <IN Value="demo/sample.img"/>
  <FileName Value="synthetic porous sample, 96^3, seed 7"/>
  <Type Value="Stratified"/>
  <nbStartPts Value="8"/>
  <Seed Value="42"/>
  <withSke Value="false"/>
  <IN2 Value=""/>
  <Plan3D Value="40"/>
  <Axe3D Value="0"/>
  <OUTPREV Value="demo/preview.img"/>
  <Export Value="demo/result.txt"/>
  <OUT Value="demo/mean_tortuosity.img"/>
</Parameters>
XML
status=0
demo/tortuosity || status=$?
echo "---- demo/result.txt (exit code $status) ----"
cat demo/result.txt
exit "$status"
