// What the program says: one console line per message, written and flushed at once.
#pragma once

#include <string_view>

namespace tort {

// A progress or error line on standard output, flushed so a watcher sees it immediately.
void ConsoleLine(std::string_view line);

// A line on the error stream (failures that are not the measurement's own messages).
void ErrorStreamLine(std::string_view line);

}  // namespace tort
