// The width of a code point on a terminal: 0, 1 or 2 cells (see
// cell_width.cpp for where its table comes from).
#pragma once

#include <cstdint>

namespace host {

// The cells that the code point `cp` takes: 0 for a combining mark or a
// format character, 2 for a wide or fullwidth character, else 1. Control
// characters are not told apart: they are never shown as they are.
unsigned CodePointCells(uint32_t cp);

}  // namespace host
