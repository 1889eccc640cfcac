// UTF-8 checks shared by the writers and readers of text the program does not
// control: host commands, application names and executable paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavex {

// Length in bytes of the well-formed UTF-8 sequence at the start of text, or 0
// when it starts with an ill-formed one (overlong, surrogate, beyond U+10FFFF,
// truncated) or text is empty. The code point is stored in *codePoint.
size_t decodeUtf8(std::string_view text, char32_t* codePoint);

bool isValidUtf8(std::string_view text);

// text with each maximal ill-formed subsequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

}  // namespace qavex
