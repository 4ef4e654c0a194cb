#pragma once
// UTF-8 (the programs' own strings) to and from UTF-16 (Windows' names and text), without
// losing a byte of a name found on a disk.
//
// utf8ToUtf16: well-formed UTF-8 converts exactly. Every byte that is not part of
// well-formed UTF-8 becomes the unpaired surrogate U+DC80..U+DCFF that stands for it
// (0x80..0xFF; bytes below 0x80 are always ASCII), so that utf16ToUtf8 gives the same
// bytes back: utf16ToUtf8(utf8ToUtf16(s)) == s for every byte string s.
// A three-byte form of a surrogate (which utf16ToUtf8 writes for an unpaired surrogate)
// reads as that unpaired surrogate, unless that would pair it up with what follows or make
// it one of U+DC80..U+DCFF; then its bytes are kept as bytes like any other invalid ones.
//
// utf16ToUtf8: well-formed UTF-16 converts exactly. U+DC80..U+DCFF alone become the byte
// they stand for; any other unpaired surrogate gets the three-byte form of its value.
// So utf8ToUtf16(utf16ToUtf8(w)) == w for every w without unpaired U+DC80..U+DCFF; a
// Windows name holding those (hardly ever seen) may come back different.
#include <string>
#include <string_view>

namespace qv {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace qv
