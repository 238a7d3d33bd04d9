#pragma once
// Strict standard Base64 (RFC 4648 alphabet with "+" and "/"): canonical "=" padding required,
// unused trailing bits must be zero, and nothing else (no white space) may appear inside.

#include <string>
#include <string_view>

#include "common/result.h"

namespace collector::shell {

// The decoded bytes, or one of the decoder's texts (offsets and byte values in decimal):
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {count}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace collector::shell
