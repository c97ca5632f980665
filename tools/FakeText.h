#pragma once
// Small text helpers of the fake service server: percent-coding, markup
// escaping and the GBK <-> UTF-8 conversions its pages and state file need.

#include <optional>
#include <string>
#include <string_view>

namespace lumiq::fake {

// Replaces every "%XX" (two hex digits) by its byte; anything else, also
// '+' and a malformed '%', stays as it stands.
std::string PercentDecode(std::string_view text);

// Encodes every byte that cannot stand in a request target or a control
// parameter: anything but letters, digits and "-._~!$'()*,;:@/".
std::string PercentEncode(std::string_view bytes);

// Escapes &, <, >, " and ' for HTML and XML text and attribute values.
std::string EscapeMarkup(std::string_view text);

// GBK bytes to UTF-8; a byte sequence that is no GBK character becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK; nullopt when the text is no valid UTF-8 or a character has
// no GBK form.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

} // namespace lumiq::fake
