// UTF-8 as the library writes it.
#pragma once

#include <string>

namespace kelpo {

// Appends the UTF-8 form of a code point. Anything that is not a Unicode
// scalar value (a surrogate, or above U+10FFFF) becomes U+FFFD, so the output
// is always well-formed UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace kelpo
