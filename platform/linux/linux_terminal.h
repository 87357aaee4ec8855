// The terminal, where standard error is one: how wide it is, and writing
// to it.
#pragma once

#include <cstddef>
#include <string_view>

// Whether the descriptor is a terminal.
bool IsTerminal(int descriptor);

// The width of the terminal on standard error, or 80 where it does not tell.
std::size_t TerminalColumns();

// Writes `text` to standard error unbuffered, as it is; nothing is left to
// report a failure to.
void WriteToStandardError(std::string_view text);
