// Text services: splitting a text file into lines, trimming the blanks
// around a field, and quoting outside text safely inside a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace edcalc {

// The first maxLines lines of a text, without their line ends. A line ends
// at LF, and a CR just before the LF (or at the very end) belongs to the line
// end. Text after the last LF is a line of its own only when it is not empty.
std::vector<std::string_view> splitLines(std::string_view text, std::size_t maxLines);

// The text without the spaces and tabs at either end.
std::string_view trimBlanks(std::string_view text);

// The text in double quotes for a message: control and non-ASCII bytes as
// \xNN escapes, so outside input can never drive the terminal, and a long
// text cut after its first 40 characters with "..." behind the quotes.
std::string quotedText(std::string_view text);

}  // namespace edcalc
