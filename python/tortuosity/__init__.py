"""Tortuosity of one phase of a 3-D image under growing erosion, on NumPy arrays.

Arrays are indexed (z, y, x), the order of a TIFF stack read with tifffile: x is the last axis,
z the first; a 2-D array is (y, x). Coordinates in results are those of the input array, so a
point (x, y, z) is volume[z, y, x].

measure() runs the measurement and returns a Measurement; geodesic_distance() and
chamfer_distance() are the library's distance transforms. The program's warnings are Python
warnings of category TortuosityWarning.
"""
# The package holds the extension module and its type stubs (__init__.pyi, py.typed).
from ._tortuosity import (Measurement, TortuosityWarning, __version__, _tables,
                          chamfer_distance, geodesic_distance, measure)

__all__ = ["Measurement", "TortuosityWarning", "chamfer_distance", "geodesic_distance",
           "measure"]
