#!/usr/bin/env bash
# Builds tortuosity, generates a porous sample, measures it and draws its figures. Everything goes
# to demo/.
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
  <ExportCSV Value="demo/result.csv"/>
  <ExportJSON Value="demo/result.json"/>
</Parameters>
XML
status=0
demo/tortuosity || status=$?
echo "---- demo/result.txt (exit code $status) ----"
cat demo/result.txt
if [ "$status" -eq 0 ]; then
  # Debian's interpreter, whose modules deps.sh installs, before any other python3 on PATH.
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  echo "---- figures (tools/plot_result.py) ----"
  "$python" tools/plot_result.py demo/result.csv --image demo/mean_tortuosity.img \
    --json demo/result.json --out demo/figures
  echo "Tables: demo/result.csv, demo/result.radius.csv; the run: demo/result.json;" \
    "figures in demo/figures/"
fi
exit "$status"
