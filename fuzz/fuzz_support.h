// Shared by the fuzz targets: a scratch directory of the process and quiet standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tort::fuzz {

// A directory of this process, created on first use and reused by every input.
const std::string& ScratchDirectory();

// Replaces the file `name` in the scratch directory by `size` bytes; returns its path.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// Sends standard output to /dev/null: the console lines of millions of inputs are noise.
void SilenceConsole();

}  // namespace tort::fuzz
