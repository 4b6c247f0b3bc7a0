// Known formats told from their first bytes, where each format places its magic.
#include "imagefile/file_signature.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tort {
namespace {

using namespace std::string_literals;

// Puts `magic` at byte `offset` after filler 'x' and fills up with 'y' to `total`; a string that
// is already longer is not cut. Padded(340, 4 bytes, 352) has the magic at 340..343 and then 8
// filler bytes.
std::string Padded(std::size_t offset, const std::string& magic, std::size_t total = 0) {
  std::string s(offset, 'x');
  s += magic;
  if (s.size() < total) s.resize(total, 'y');
  return s;
}

// The four bytes of `v`, lowest first, whatever the byte order of the host: 348 becomes 5C 01 00
// 00.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k)
    s[std::size_t(k)] = char((v >> (8 * k)) & 0xff);
  return s;
}

TEST(FileSignature, KnownFormatsAreNamed) {
  struct Case {
    std::string head;
    std::string name;
  };
  // The s suffix keeps the zero bytes inside a literal, which a plain C string would end at. The
  // xz magic is split in two literals because the 7 after \xfd is a hex digit and would join the
  // escape. After Le32(348) a magic padded by 340 lies at byte 344; 00 00 01 5C is the same 348 in
  // big-endian order. An empty name means that no format is recognised.
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "a PNG image"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "a JPEG image"},
      {"\0\0\0\x0cjP  \r\n\x87\n\0\0\0\x14"s, "a JPEG 2000 image"},
      {"GIF89a\x10\0"s, "a GIF image"},
      {"GIF87a"s, "a GIF image"},
      {"BM\x36\0\0\0"s, "a BMP image"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "a WebP image"},
      {"\x93NUMPY\x01\0v\0"s, "a NumPy array (.npy)"},
      {"\x89HDF\r\n\x1a\n\0"s, "an HDF5 file"},
      {Padded(512, "\x89HDF\r\n\x1a\n"), "an HDF5 file"},
      {Padded(2048, "\x89HDF\r\n\x1a\n"), "an HDF5 file"},
      {Le32(348) + Padded(340, "n+1\0"s, 352), "a NIfTI-1 image"},
      {"\0\0\x01\x5c"s + Padded(340, "ni1\0"s), "a NIfTI-1 header (.hdr)"},
      {Le32(540) + "n+2\0\r\n\x1a\n"s, "a NIfTI-2 image"},
      {Le32(348) + std::string(60, '\0'), "an Analyze 7.5 header (.hdr)"},
      {Padded(128, "DICM"), "a DICOM file"},
      {"NRRD0004\n"s, "a NRRD image"},
      {"ObjectType = Image\n"s, "a MetaImage header (.mha, .mhd)"},
      {"# vtk DataFile Version 3.0\n"s, "a legacy VTK file"},
      {Padded(208, "MAP DA\0\0"s), "an MRC map"},
      {"\x1f\x8b\x08\0"s, "a gzip-compressed file (for instance .nii.gz or .tif.gz)"},
      {"PK\x03\x04\x14\0"s, "a ZIP archive (for instance a NumPy .npz)"},
      {"\xfd"
       "7zXZ\0\0"s,
       "an xz-compressed file"},
      {"%PDF-1.7"s, "a PDF document"},
      {"<?xml version=\"1.0\"?>"s, "an XML document"},
      {"P5\n64 64\n255\n"s, "a Netpbm image (PBM, PGM, PPM or PAM)"},
      {Le32(303) + Le32(2) + Le32(2) + Le32(2), "a 3-D typed image file of doubles (code 303)"},
      {Le32(202), "a 2-D typed image file of 32-bit floats (code 202)"},
      {Le32(300), "a 3-D typed image file of 8-bit integers (code 300)"},
      {""s, "an empty file"},
      // No signature: text, random bytes, a short file, a magic past what was read.
      {"hello world"s, ""},
      {Le32(304), ""},
      {"P9 "s, ""},
      {"\x89PN"s, ""},
      {Padded(100, "DICM"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KnownFormatOf(c.head), c.name);
  }
}

// The signature lies at byte 1024 behind filler, so a reader that looked at the first few bytes
// only would not find it.
TEST(FileSignature, FilesAreReadFromTheirStart) {
  // The process id keeps test processes that run at the same time from sharing one file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tortuosity_signature_" + std::to_string(::getpid()));
  {
    // The file is closed before the check, so that the buffered bytes are in it when it is opened
    // again.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = Padded(1024, "\x89HDF\r\n\x1a\n", 4096);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(KnownFormatOfFile(path.string()), "an HDF5 file");
  std::filesystem::remove(path);
  // A path without a file gives no name at all, unlike an empty head, which is named "an empty
  // file".
  EXPECT_EQ(KnownFormatOfFile(path.string()), "");
}

}  // namespace
}  // namespace tort
