// How the libraries refuse an input or a choice they cannot use: as a value the caller cannot
// ignore, holding the line the programs print. A check returns std::optional<std::string> (the
// line, or none when it accepts); a function that makes a value returns OrRefusal<T>.
#pragma once

#include <string>
#include <variant>

namespace tort {

// A value, or the refusal line of what it was to be made from.
template <typename T>
using OrRefusal = std::variant<T, std::string>;

// A file reader's outcome when it refuses nothing itself: the file was read, or nothing could be
// read from it (the caller words that line: only it knows what the file was for).
enum class FileRead { kRead, kUnreadable };

}  // namespace tort
