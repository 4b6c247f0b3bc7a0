// Typed image files: a little-endian header of 32-bit integers (type code, dimensions) followed
// by the raw elements in linear index order. Readers check the header before they allocate.
#pragma once

#include <string>

#include "containers/image.h"

namespace tort {

// Type code of a file (200..203, 300..303), or 0 when it is missing, unreadable or too short.
int GetTypeFastDAtA(const std::string& fn);

// Readers: true when the container now holds the file's image. A file whose code is not that of
// T, whose header is implausible (negative dimension, more than 2^31-1 elements, or a file shorter
// than header plus elements) is refused before anything is allocated.
template <typename T>
bool LoadF3DT(const std::string& fn, F3DTModel<T>& R);
template <typename T>
bool LoadF2DT(const std::string& fn, F2DTModel<T>& R);

// Stream readers behind LoadF3DT/LoadF2DT; may throw (allocation), the barriers above do not.
template <typename T>
bool LoadF3DT_2(const std::string& fn, F3DTModel<T>& R);
template <typename T>
bool LoadF2DT_2(const std::string& fn, F2DTModel<T>& R);

// An 8-bit (code 200 or 300) or 32-bit integer (201 or 301) file as a volume; a 2-D image
// becomes a one-slice volume. Other codes print the type message and return false.
bool LoadFUC_3D(const std::string& fnIN, F3DTModel<unsigned char>& I);
bool LoadFI_3D(const std::string& fnIN, F3DTModel<int>& I);

// Writers of double images (codes 203 and 303). SaveF3DT refuses an existing target file.
template <typename T>
bool SaveF3DT(F3DTModel<T>& R, const std::string& fn);
template <typename T>
bool SaveF2DT(F2DTModel<T>& R, const std::string& fn);
bool SaveF3DT_1(F3DTModel<double>& R, const std::string& fn);
bool SaveF3DT_2(F3DTModel<double>& R, const std::string& fn);
bool SaveF2DT_2(F2DTModel<double>& R, const std::string& fn);

}  // namespace tort
