// Plain transforms over a metric's steps, with steps and crossed voxels of their own making: a
// literal raster, voxel by voxel and step by step, and a Dijkstra search. The oracles of the
// 5x5x5 transforms.
#pragma once

#include <array>
#include <vector>

#include "containers/image.h"
#include "distance/metric.h"

namespace tort::reference {

struct CubeStep {
  std::array<int, 3> d;
  double length;
  std::vector<std::array<int, 3>> crossed;  // offsets from the step's start
};

// Every step of the metric (both halves), in no particular order: the offsets of the box whose
// half-side along axis a is round(R * largest edge / edge a), R = 1 for 3x3x3 and 2 for 5x5x5,
// at most 8, no multiple of a shorter one, of their physical length in the smallest edge.
std::vector<CubeStep> CubeSteps(const DistanceMetric& metric);

// The voxels whose interior the segment between the centres of voxel 0 and voxel d crosses,
// found from the pieces between the segment's meetings with the voxel faces.
std::vector<std::array<int, 3>> CrossedBySegment(std::array<int, 3> d);

// The literal raster, "Euclidean" lengths: `I` null updates every voxel and opens every step.
int MetricRaster(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                 F3DTModel<double>& Dist, int nbIt, const DistanceMetric& metric);

// The least rounded sum of step lengths along the open steps from a source, by Dijkstra's search;
// 0.0 where no path exists.
void MetricDijkstra(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                    F3DTModel<double>& Dist, const DistanceMetric& metric);

}  // namespace tort::reference
