# The parameter file of the benchmark runs on the seeded sample (make_sample SIZE^3 --seed 11):
# "Stratified", Seed 5, the preview on the middle plane. Sourced by the scripts of bench/.
# Usage: bench_parameters IN SIZE POINTS EXPORT OUT [THREADS [MEMORY_LIMIT_MIB [METRIC]]]
#   THREADS, MEMORY_LIMIT_MIB and METRIC empty or absent: the key is left out (older programs
#   lack it).
bench_parameters() {
  local in="$1" size="$2" points="$3" export="$4" out="$5" threads="${6:-}" memory="${7:-}"
  local metric="${8:-}"
  echo "<Parameters>"
  echo "  <IN Value=\"${in}\"/>"
  echo "  <FileName Value=\"synthetic ${size}^3, seed 11\"/>"
  echo "  <Type Value=\"Stratified\"/>"
  echo "  <nbStartPts Value=\"${points}\"/>"
  echo "  <Seed Value=\"5\"/>"
  echo "  <Plan3D Value=\"$((size / 2))\"/>"
  if [ -n "$threads" ]; then echo "  <Threads Value=\"${threads}\"/>"; fi
  if [ -n "$memory" ]; then echo "  <MemoryLimit Value=\"${memory}\"/>"; fi
  if [ -n "$metric" ]; then echo "  <Metric Value=\"${metric}\"/>"; fi
  echo "  <OUTPREV Value=\"preview.img\"/>"
  echo "  <Export Value=\"${export}\"/>"
  echo "  <OUT Value=\"${out}\"/>"
  echo "</Parameters>"
}
