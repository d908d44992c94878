// Character references as the HTML standard's tokenizer reads them: the
// named ones of the standard's table ("&amp;", the legacy "&copy" without a
// semicolon) and the numeric ones ("&#20013;", "&#x4E2D;").
#pragma once

#include <cstddef>
#include <string_view>

namespace trelliq::pipeline::html {

// A reference found after an "&": how many bytes of the input it takes and
// the UTF-8 text it stands for (at most two code points, six bytes).
struct CharacterReference {
  std::size_t length = 0;  // 0: no reference here, the "&" is text
  char text[8] = {};
  std::size_t text_size = 0;
  std::string_view Text() const { return std::string_view(text, text_size); }
};

// The reference at the start of `input`, which is what follows an "&".
// `in_attribute` applies the legacy rule of attribute values: a named
// reference that does not end in ";" and is followed by "=" or an ASCII
// letter or digit stays text, so "?a=1&copy=2" keeps its "&copy". Numeric
// references follow the standard's replacements: NUL, surrogates and
// values beyond U+10FFFF give U+FFFD, 0x80 to 0x9F the windows-1252
// character of that byte.
CharacterReference ReadCharacterReference(std::string_view input, bool in_attribute);

// The text that a named reference stands for, by its exact name as the
// table spells it ("amp;", "copy"); empty when the table has no such name.
std::string_view NamedReferenceText(std::string_view name);

}  // namespace trelliq::pipeline::html
