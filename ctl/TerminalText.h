#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts from Tendwell (service names, ids) as a terminal shows them.
namespace TerminalText
{

// The columns a terminal gives the UTF-8 text: two for each wide character (Chinese, Japanese, Korean, full-width
// forms, most emoji), none for combining marks and zero-width characters, one for everything else. A byte that is not
// UTF-8 counts one.
std::size_t displayWidth(std::string_view utf8);

// The text with every character that would move the cursor, change colours or turn text around (control characters,
// bidirectional overrides) written as an escape, \x1b or \u202e, and a byte that is not UTF-8 as \xff: a service
// name cannot redraw the terminal or hide another row.
std::string printable(std::string_view utf8);

// A line a service printed, for a terminal: its colours and other character attributes (SGR, ESC [ … m) and tabs
// pass, everything else printable() escapes is escaped, OSC, cursor moves and the rest of the control sequences
// included. A line that set attributes ends with a reset, so that they stop at its end.
std::string printableLine(std::string_view utf8);

// The text cut to at most maxColumns terminal columns, its last one "…" when it is cut; maxColumns at least 1.
std::string shortened(std::string_view utf8, std::size_t maxColumns);

// The text in the colour an SGR parameter gives ("32" green, "1;31" bold red), then the attributes reset.
std::string coloured(std::string_view text, std::string_view sgr);

} // namespace TerminalText
