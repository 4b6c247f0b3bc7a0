// Signatures of the image and data formats users most often hand over by mistake, and of the
// typed image files' codes.
#include "imagefile/file_signature.h"

#include <cstdint>
#include <cstdio>

#include "imagefile/file_io.h"

namespace tort {
namespace {

// The length test comes first, so a head too short for the signature is a plain mismatch and
// substr never gets an offset past the end: "DICM" at 128 needs 132 bytes.
bool At(std::string_view head, std::size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

// Has no bounds check of its own: the caller must know that head holds offset + 4 bytes. The most
// significant byte is taken first, so little-endian input is read from its last byte back: 2f 01
// 00 00 gives 0x12f = 303.
std::uint32_t Uint32At(std::string_view head, std::size_t offset, bool little) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    // Where char is signed, a byte of 0x80 or more would sign-extend and set the upper bits of v
    // in the OR.
    const auto byte = static_cast<unsigned char>(head[offset + std::size_t(little ? 3 - k : k)]);
    v = (v << 8) | byte;
  }
  return v;
}

// Splits the code into hundreds and remainder: 303 gives rank 3, index 3, "a 3-D typed image file
// of doubles (code 303)"; 204 gives index 4 and an empty string.
std::string TypedFileName(std::int32_t code) {
  const int rank = code / 100, index = code % 100;
  if ((rank != 2 && rank != 3) || index < 0 || index > 3) return {};
  constexpr const char* kTypes[] = {"8-bit integers", "32-bit integers", "32-bit floats",
                                    "doubles"};
  return std::string("a ") + (rank == 2 ? "2-D" : "3-D") + " typed image file of " + kTypes[index] +
         " (code " + std::to_string(code) + ")";
}

}  // namespace

std::string KnownFormatOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.empty()) return "an empty file";
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* name;
  };
  // The sv suffix keeps embedded zero bytes in the length. Converted from a plain literal, the
  // JPEG 2000 entry would be an empty view, which matches every head.
  static constexpr Signature kSignatures[] = {
      {0, "\x89PNG\r\n\x1a\n"sv, "a PNG image"},
      {0, "\xff\xd8\xff"sv, "a JPEG image"},
      {0, "\x00\x00\x00\x0cjP  \r\n\x87\n"sv, "a JPEG 2000 image"},
      {0, "\xff\x4f\xff\x51"sv, "a JPEG 2000 codestream"},
      {0, "GIF87a"sv, "a GIF image"},
      {0, "GIF89a"sv, "a GIF image"},
      {0, "\x93NUMPY"sv, "a NumPy array (.npy)"},
      {0, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {512, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {1024, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {2048, "\x89HDF\r\n\x1a\n"sv, "an HDF5 file"},
      {344, "n+1\0"sv, "a NIfTI-1 image"},
      {344, "ni1\0"sv, "a NIfTI-1 header (.hdr)"},
      {4, "n+2\0"sv, "a NIfTI-2 image"},
      {128, "DICM"sv, "a DICOM file"},
      {0, "NRRD000"sv, "a NRRD image"},
      {0, "ObjectType"sv, "a MetaImage header (.mha, .mhd)"},
      {0, "# vtk DataFile"sv, "a legacy VTK file"},
      {208, "MAP "sv, "an MRC map"},
      {0, "SIMPLE  ="sv, "a FITS file"},
      {0, "\x1f\x8b"sv, "a gzip-compressed file (for instance .nii.gz or .tif.gz)"},
      {0, "PK\x03\x04"sv, "a ZIP archive (for instance a NumPy .npz)"},
      {0, "BZh"sv, "a bzip2-compressed file"},
      {0,
       "\xfd"
       "7zXZ\0"sv,
       "an xz-compressed file"},
      {0, "\x28\xb5\x2f\xfd"sv, "a Zstandard-compressed file"},
      {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
      {0, "%PDF"sv, "a PDF document"},
      {0, "<?xml"sv, "an XML document"},
      {0, "\xef\xbb\xbf<?xml"sv, "an XML document"},
      {0, "BM"sv, "a BMP image"},
  };
  // The first match wins, so the two-byte "BM" stands last: a head with "BM" at 0 and "DICM" at
  // 128 is named as DICOM.
  for (const Signature& s : kSignatures) {
    if (At(head, s.offset, s.bytes)) return s.name;
  }
  if (head.size() >= 12 && At(head, 0, "RIFF") && At(head, 8, "WEBP")) return "a WebP image";
  // Netpbm: "P1" to "P7" and white space.
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
      (head[2] == ' ' || head[2] == '\n' || head[2] == '\r' || head[2] == '\t')) {
    return "a Netpbm image (PBM, PGM, PPM or PAM)";
  }
  // Analyze 7.5: a 348-byte header that says so in its first field, in either byte order.
  if (head.size() >= 4 && (Uint32At(head, 0, true) == 348 || Uint32At(head, 0, false) == 348)) {
    // NIfTI-1 headers also start with 348; the table has already named those by their magic at
    // offset 344.
    return "an Analyze 7.5 header (.hdr)";
  }
  if (head.size() >= 4) {
    std::string typed = TypedFileName(static_cast<std::int32_t>(Uint32At(head, 0, true)));
    if (!typed.empty()) return typed;
  }
  return {};
}

std::string KnownFormatOfFile(const std::string& path) {
  detail::FilePtr f = detail::OpenFile(path, "rb");
  if (!f) return {};
  // 2056 is 2048 + 8, just enough for the last HDF5 offset.
  std::string head(kSignatureBytes, '\0');
  // Cut to the bytes read, so that the zero padding is not taken for content and a zero-length
  // file is named as empty.
  head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  // A failed read also gives a short count; without this test it could pass for an empty file.
  if (std::ferror(f.get()) != 0) return {};
  return KnownFormatOf(head);
}

}  // namespace tort
