// The `.npy` header (a Python dict literal after a fixed preamble) and the element block, read in
// chunks so that any dtype and memory order goes to the 8-bit volume without a copy of its size.
#include "imagefile/npy_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "imagefile/file_io.h"
#include "output/text_format.h"

namespace tort {
namespace {

// Loading takes two steps joined by an NpyLayout: ReadNpyLayout fetches just enough bytes for
// ParseNpyHeader to fill it, and LoadNpyVolume then trusts its element type, offset and dimensions
// to read the elements. WithElementType turns the run-time type into a template argument,
// ReadChunks delivers values in host byte order, and ConvertElements places them and notes whether
// some value was outside a byte. The layout has to come from a successful parse of the same file,
// since the loading step does not check the header again.
constexpr std::string_view kMagic = "\x93NUMPY";
// NumPy itself refuses longer headers unless told otherwise; a longer one is not an array's.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
// The buffer size in bytes, whatever the element type: 1,048,576 values of one byte, or 131,072 of
// eight.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

// A cursor over the header's dict literal: {'descr': '<u2', 'fortran_order': False,
// 'shape': (3, 4, 5), }
class DictReader {
 public:
  // Holds a view and not a copy, so the header text must outlive the reader. pos_ never passes the
  // end of the text, which keeps the substr in Bool from throwing.
  explicit DictReader(std::string_view text) : text_(text) {}

  // Moves past c only when it is the next non-blank character. On a mismatch just the blanks are
  // skipped, so the caller can go on to try something else at the same place.
  bool Consume(char c) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Peek(char c) {
    SkipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  std::optional<std::string> String() {
    SkipBlanks();
    if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return std::nullopt;
    // The string ends at the next quote of the same kind, and a backslash has no special meaning.
    // An unterminated string leaves the cursor after its opening quote, so a caller has to give up
    // after a failure and not retry.
    const char quote = text_[pos_++];
    const std::size_t end = text_.find(quote, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string s(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return s;
  }
  std::optional<bool> Bool() {
    SkipBlanks();
    for (const auto& [word, value] : {std::pair{"True", true}, std::pair{"False", false}}) {
      const std::string_view w = word;
      // Only a prefix is compared. In "Truex" the word matches, and the parser then refuses the
      // header because neither a comma nor a closing brace follows.
      if (text_.substr(pos_, w.size()) == w) {
        pos_ += w.size();
        return value;
      }
    }
    return std::nullopt;
  }
  // A non-negative decimal, saturated at INT64_MAX.
  std::optional<std::int64_t> Integer() {
    SkipBlanks();
    const std::size_t start = pos_;
    std::int64_t v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const int d = text_[pos_++] - '0';
      // The test is made before multiplying, so v * 10 + d cannot overflow. With v =
      // 922337203685477580 a digit 7 still gives INT64_MAX exactly, while a digit 8 saturates.
      // Once saturated, v stays there for all further digits.
      v = v > (std::numeric_limits<std::int64_t>::max() - d) / 10
              ? std::numeric_limits<std::int64_t>::max()
              : v * 10 + d;
    }
    // Python 2 wrote dimensions as longs: "3L".
    if (pos_ > start && pos_ < text_.size() && text_[pos_] == 'L') ++pos_;
    // No digit was read. A minus sign ends up here too, which is why dimensions are never negative
    // further on.
    if (pos_ == start) return std::nullopt;
    return v;
  }
  // "(a, b, c)", "(a,)" or "()".
  std::optional<std::vector<std::int64_t>> Tuple() {
    if (!Consume('(')) return std::nullopt;
    std::vector<std::int64_t> values;
    // Each pass must read at least one digit, so the loop ends even on text without a closing
    // parenthesis: Integer fails at the end of it.
    while (!Consume(')')) {
      const std::optional<std::int64_t> v = Integer();
      if (!v) return std::nullopt;
      values.push_back(*v);
      // Without a comma the closing parenthesis has to be next, so "(3 4)" is refused while "(3,
      // 4)" and "(3, 4,)" both give two values.
      if (!Consume(',') && !Peek(')')) return std::nullopt;
    }
    return values;
  }

 private:
  void SkipBlanks() {
    // The cast matters: isspace is undefined for a negative char, and header bytes above 127 may
    // be negative.
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])) != 0)
      ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Goes from the last byte, the most significant, to the first: the bytes 0x76 0x00 give 118. The
// result does not depend on the host's byte order. At most eight bytes fit.
std::uint64_t LittleEndian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t k = bytes.size(); k-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(bytes[k]);
  return v;
}

// Accepted dtypes; false for any other.
bool DecodeDescr(const std::string& descr, NpyLayout& l) {
  if (descr.size() < 3) return false;
  const char order = descr[0], kind = descr[1];
  const std::string_view size = std::string_view(descr).substr(2);
  // One digit only, so "<U10" fails here. "<u2" passes with order '<', kind 'u' and two bytes. On
  // false some fields of l may already have been set.
  if (size.size() != 1 || size[0] < '1' || size[0] > '8') return false;
  l.itemBytes = size[0] - '0';
  if (order != '<' && order != '>' && order != '=' && order != '|') return false;
  // '|' means that byte order does not apply, which holds only for one-byte elements.
  if (order == '|' && l.itemBytes != 1) return false;
  l.bigEndian = order == '>' || (order == '=' && std::endian::native == std::endian::big);
  l.isBool = kind == 'b';
  l.isSigned = kind == 'i';
  switch (kind) {
    case 'b':
      if (l.itemBytes != 1) return false;
      break;
    case 'u':
      // Eight-byte unsigned values are left out, so every accepted type fits in the int64 that
      // OutsideBytes and the census convert to, and WithElementType can take eight bytes as
      // signed.
      if (l.itemBytes != 1 && l.itemBytes != 2 && l.itemBytes != 4) return false;
      break;
    case 'i':
      if (l.itemBytes != 1 && l.itemBytes != 2 && l.itemBytes != 4 && l.itemBytes != 8) {
        return false;
      }
      break;
    default:
      return false;
  }
  // False for uint8 and bool, true for int8, whose negative values can fall outside the byte
  // range.
  l.integers = !(l.itemBytes == 1 && !l.isSigned);
  return true;
}

std::string ShapeText(const std::vector<std::int64_t>& shape) {
  std::string s = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) s += ", ";
    s += FormatInt(shape[k]);
  }
  // A single dimension is written as Python does, "(5,)".
  if (shape.size() == 1) s += ',';
  return s + ")";
}

std::int64_t SaturatedProduct(std::int64_t a, std::int64_t b) {
  // Zero is handled first because b is a divisor below, and so that an empty array counts 0 voxels
  // even when its other dimensions are huge. Both factors must be non-negative.
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<std::int64_t>::max() / b ? std::numeric_limits<std::int64_t>::max()
                                                          : a * b;
}

// Where the elements of a Fortran-ordered array go: z fastest, then y, then x, into a volume
// whose x is fastest.
struct FortranCursor {
  std::size_t W, H, Z;
  std::size_t x = 0, y = 0, z = 0;
  std::size_t Next() {
    // The position is computed before the step. For W = H = Z = 2 the successive results are 0, 4,
    // 2, 6, 1, 5, 3, 7. With Z = 1 z wraps at each call, so y becomes the fastest index, as a 2-D
    // Fortran array needs.
    const std::size_t at = (z * H + y) * W + x;
    if (++z == Z) {
      z = 0;
      if (++y == H) {
        y = 0;
        ++x;
      }
    }
    return at;
  }
};

// Reads the elements of type T chunk by chunk in file order and hands each chunk, in host byte
// order, to `sink(values, count)`.
template <typename T, typename Sink>
bool ReadChunks(std::FILE* f, const NpyLayout& l, Sink sink) {
  const bool swap = sizeof(T) > 1 && l.bigEndian != (std::endian::native == std::endian::big);
  std::vector<T> chunk(kChunkBytes / sizeof(T));
  for (std::uint64_t done = 0, total = std::uint64_t(l.voxels); done < total;) {
    // The last chunk is cut to what remains, so bytes after the elements are not read. An empty
    // array never enters the loop and succeeds without calling the sink.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), total - done));
    // A short read stops everything, but the sink has already received the earlier chunks.
    if (std::fread(chunk.data(), sizeof(T), n, f) != n) return false;
    if (swap) detail::ReverseElementBytes(chunk.data(), n, sizeof(T));
    sink(chunk.data(), n);
    done += n;
  }
  return true;
}

// Outside 0 to 255, compared in 64 bits: T(255) itself would be -1 for a signed byte.
template <typename T>
bool OutsideBytes(T v) {
  const auto wide = static_cast<std::int64_t>(v);
  return wide < 0 || wide > 255;
}

template <typename T>
bool ConvertElements(std::FILE* f, const NpyLayout& l, unsigned char* out, bool& bad) {
  bool outside = false;
  if (!l.fortranOrder) {
    std::size_t at = 0;
    const bool read = ReadChunks<T>(f, l, [&](const T* values, std::size_t n) {
      bool chunkOutside = false;
      for (std::size_t i = 0; i < n; ++i) {
        const T v = values[i];
        chunkOutside |= OutsideBytes(v);
        // The cast keeps the low eight bits: 256 becomes 0, and 65535 and -1 both become 255. The
        // range test therefore has to look at v and not at the stored byte.
        out[at + i] = static_cast<unsigned char>(v);
      }
      outside |= chunkOutside;
      at += n;
    });
    bad = outside;
    return read;
  }
  // The cursor lives outside the lambda because it must carry its position from one chunk to the
  // next.
  FortranCursor cursor{std::size_t(l.W), std::size_t(l.H), std::size_t(l.Z)};
  const bool read = ReadChunks<T>(f, l, [&](const T* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const T v = values[i];
      outside |= OutsideBytes(v);
      out[cursor.Next()] = static_cast<unsigned char>(v);
    }
  });
  bad = outside;
  return read;
}

template <typename T>
bool CensusOfElements(std::FILE* f, const NpyLayout& l, IntegerValues& census) {
  return ReadChunks<T>(f, l, [&](const T* values, std::size_t n) { census.AddAll(values, n); });
}

// Calls `body.template operator()<T>()` with the element type of the layout.
template <typename Body>
bool WithElementType(const NpyLayout& l, Body body) {
  switch (l.itemBytes) {
    case 1:
      // Booleans take the unsigned branch, so their bytes are copied as they are stored.
      return l.isSigned ? body.template operator()<std::int8_t>()
                        : body.template operator()<std::uint8_t>();
    case 2:
      return l.isSigned ? body.template operator()<std::int16_t>()
                        : body.template operator()<std::uint16_t>();
    case 4:
      return l.isSigned ? body.template operator()<std::int32_t>()
                        : body.template operator()<std::uint32_t>();
    default:
      return body.template operator()<std::int64_t>();
  }
}

detail::FilePtr OpenAtData(const std::string& path, const NpyLayout& l) {
  detail::FilePtr f = detail::OpenFile(path, "rb");
  // fseek takes a long, which has 32 bits on some platforms, so the offset is checked before it is
  // narrowed.
  if (!f || l.dataOffset > std::uint64_t(std::numeric_limits<long>::max()) ||
      std::fseek(f.get(), static_cast<long>(l.dataOffset), SEEK_SET) != 0) {
    return {};
  }
  return f;
}

bool LoadElements(const std::string& path, const NpyLayout& l, F3DTModel<unsigned char>& volume,
                  bool& outOfRange, IntegerValues* census) {
  detail::FilePtr f = OpenAtData(path, l);
  if (!f) return false;
  // The narrowing to int relies on the limits LoadNpyVolume checks first. From here on the volume
  // has been changed, so a failed read leaves it resized and perhaps partly filled.
  Resize(volume, int(l.W), int(l.H), int(l.Z));
  bool bad = false;
  const bool read = WithElementType(
      l, [&]<typename T>() { return ConvertElements<T>(f.get(), l, volume.Data, bad); });
  // outOfRange is assigned only after a complete read, so on failure the caller's value stays as
  // it was.
  if (!read) return false;
  outOfRange = bad;
  // Only a refused array pays for the census: its elements are read once more.
  if (bad && census != nullptr) {
    detail::FilePtr again = OpenAtData(path, l);
    // Gathered in a local so that a failed second read leaves the caller's census untouched. The
    // load still succeeds then, because the volume is already complete.
    IntegerValues values;
    if (again && WithElementType(l, [&]<typename T>() {
          return CensusOfElements<T>(again.get(), l, values);
        })) {
      *census = values;
    }
  }
  return true;
}

}  // namespace

bool LooksLikeNpy(const std::string& path) {
  detail::FilePtr f = detail::OpenFile(path, "rb");
  if (!f) return false;
  char b[6];
  // The explicit length is needed because b has no terminating zero. A file shorter than six bytes
  // gives false.
  return std::fread(b, 1, 6, f.get()) == 6 && std::string_view(b, 6) == kMagic;
}

OrRefusal<FileRead> ParseNpyHeader(std::string_view head, std::uint64_t fileBytes,
                                   const std::string& path, NpyLayout& layout) {
  if (head.size() < 10 || head.substr(0, 6) != kMagic) return FileRead::kUnreadable;
  const int major = static_cast<unsigned char>(head[6]);
  if (major < 1 || major > 3) return FileRead::kUnreadable;
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (head.size() < 8 + lengthBytes) return FileRead::kUnreadable;
  const std::uint64_t headerBytes = LittleEndian(head.substr(8, lengthBytes));
  // The sum is made in 64 bits, so even the largest four-byte length cannot wrap it. In version 1
  // a header of 118 bytes puts the elements at 8 + 2 + 118 = 128.
  const std::uint64_t dataOffset = 8 + lengthBytes + headerBytes;
  if (headerBytes > kMaxHeaderBytes || head.size() < dataOffset) return FileRead::kUnreadable;

  DictReader dict(head.substr(8 + lengthBytes, std::size_t(headerBytes)));
  std::optional<std::string> descr;
  std::optional<bool> fortran;
  std::optional<std::vector<std::int64_t>> shape;
  if (!dict.Consume('{')) return FileRead::kUnreadable;
  // Keys may come in any order, a repeated key overrides the earlier one, and an unknown key makes
  // the header unreadable. Text after the closing brace, such as padding, is ignored.
  while (!dict.Consume('}')) {
    const std::optional<std::string> key = dict.String();
    if (!key || !dict.Consume(':')) return FileRead::kUnreadable;
    if (*key == "descr") {
      // A list here is a structured dtype, which no voxel can be.
      if (dict.Peek('[')) {
        return Substitute(
            "ERROR IMAGE: NUMPY ARRAYS OF A STRUCTURED TYPE ARE NOT ACCEPTED, ONLY INTEGER ONES "
            "('{0}')",
            {path});
      }
      descr = dict.String();
      if (!descr) return FileRead::kUnreadable;
    } else if (*key == "fortran_order") {
      fortran = dict.Bool();
      if (!fortran) return FileRead::kUnreadable;
    } else if (*key == "shape") {
      shape = dict.Tuple();
      if (!shape) return FileRead::kUnreadable;
    } else {
      return FileRead::kUnreadable;
    }
    if (!dict.Consume(',') && !dict.Peek('}')) return FileRead::kUnreadable;
  }
  // An empty dict or one that lacks a key gets through the loop, so all three values are checked
  // before they are used.
  if (!descr || !fortran || !shape) return FileRead::kUnreadable;

  NpyLayout l;
  l.descr = *descr;
  if (!DecodeDescr(*descr, l)) {
    return Substitute(
        "ERROR IMAGE: NUMPY ARRAYS OF TYPE '{0}' ARE NOT ACCEPTED, ONLY BOOL, INT8 TO INT64 AND "
        "UINT8 TO UINT32 ('{1}')",
        {*descr, path});
  }
  if (shape->size() != 2 && shape->size() != 3) {
    return Substitute(
        "ERROR DIMENSIONS: THE NUMPY ARRAY HAS SHAPE {0}; ONLY 2-D AND 3-D ARRAYS ARE ACCEPTED "
        "('{1}')",
        {ShapeText(*shape), path});
  }
  l.rank = int(shape->size());
  l.fortranOrder = *fortran;
  const std::vector<std::int64_t>& s = *shape;
  l.Z = l.rank == 3 ? s[0] : 1;
  // Dimensions are counted from the end because the last one is always W: (3, 4, 5) gives Z = 3, H
  // = 4, W = 5, and (4, 5) gives H = 4, W = 5.
  l.H = s[std::size_t(l.rank) - 2];
  l.W = s[std::size_t(l.rank) - 1];
  l.voxels = SaturatedProduct(SaturatedProduct(l.W, l.H), l.Z);
  l.dataOffset = dataOffset;
  // Compared without multiplying: a saturated count cannot wrap.
  const std::uint64_t room = fileBytes >= dataOffset ? fileBytes - dataOffset : 0;
  // For 60 two-byte voxels at offset 128, a file of 248 bytes leaves room for 120 / 2 = 60 and
  // fits, while 247 bytes leave 59 and do not. A layout that does not fit is still returned as
  // read, and LoadNpyVolume refuses it.
  l.dataFits =
      fileBytes >= dataOffset && std::uint64_t(l.voxels) <= room / std::uint64_t(l.itemBytes);
  layout = l;
  return FileRead::kRead;
}

OrRefusal<FileRead> ReadNpyLayout(const std::string& path, NpyLayout& layout) {
  std::error_code ec;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
  if (ec) return FileRead::kUnreadable;
  detail::FilePtr f = detail::OpenFile(path, "rb");
  if (!f) return FileRead::kUnreadable;
  // The preamble first, then exactly the header it announces: never more than kMaxHeaderBytes.
  std::string head(12, '\0');
  // Cut to what was really read, so a short file is caught by the size checks below and not parsed
  // as zeros.
  head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  if (head.size() < 10) return FileRead::kUnreadable;
  const std::size_t lengthBytes = static_cast<unsigned char>(head[6]) == 1 ? 2 : 4;
  if (head.size() < 8 + lengthBytes) return FileRead::kUnreadable;
  const std::uint64_t headerBytes = LittleEndian(std::string_view(head).substr(8, lengthBytes));
  // Checked before the buffer grows, since neither the signature nor the version has been verified
  // yet. ParseNpyHeader does that at the end.
  if (headerBytes > kMaxHeaderBytes) return FileRead::kUnreadable;
  const std::size_t total = 8 + lengthBytes + std::size_t(headerBytes);
  // In version 1 the twelve bytes already include the first two of the header text, so only the
  // rest is read: for a total of 128, 116 more.
  const std::size_t had = head.size();
  if (total > had) {
    head.resize(total);
    if (std::fread(head.data() + had, 1, total - had, f.get()) != total - had) {
      return FileRead::kUnreadable;
    }
  }
  return ParseNpyHeader(head, fileBytes, path, layout);
}

bool LoadNpyVolume(const std::string& path, const NpyLayout& layout,
                   F3DTModel<unsigned char>& volume, bool& outOfRange, IntegerValues* census) {
  constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();
  // The caller cannot tell from false which condition failed, but dataFits and voxels are in the
  // layout for it to inspect.
  if (!layout.dataFits || layout.voxels > kMaxInt) return false;
  // An empty array may still claim a dimension no container can have.
  if (layout.W > kMaxInt || layout.H > kMaxInt || layout.Z > kMaxInt) return false;
  try {
    return LoadElements(path, layout, volume, outOfRange, census);
  } catch (...) {
    // Every exception, including a failed allocation of the volume or of the chunk buffer, comes
    // out as false.
    return false;
  }
}

}  // namespace tort
