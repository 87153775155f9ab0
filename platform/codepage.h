#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Strings inside the programs are UTF-8. A character that the code page lacks is
// written as "?"; a byte that the code page does not define reads as "?".
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view bytes);
std::string Utf8ToCp866(std::string_view utf8);
std::string Cp866ToUtf8(std::string_view bytes);

// A file that is written back as it came needs conversions that lose nothing: none
// when the text holds a sequence that is no character of its charset, or a
// character that the target lacks.
enum class Charset { Utf8, Utf16Le, Cp1251 };
std::optional<std::string> ConvertExactly(std::string_view text, Charset from, Charset to);
// The charset's name as messages give it ("Windows-1251").
const char* CharsetName(Charset charset);

// The UTF-8 text's first bytes, at most `size` of them, cut before a character
// that would not fit whole.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t size);

// The terminal's character set (from the locale of the environment) to and from UTF-8.
std::string Utf8ToTerminal(std::string_view utf8);
std::string TerminalToUtf8(std::string_view bytes);

}  // namespace platform
