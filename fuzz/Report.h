// What every fuzz target prints when a property fails: the input in a readable, exact form.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Printable ASCII as it is, everything else as \xHH, in quotes, so that a NUL, a CR or a 1251
// byte in the input can be read off the report and typed back into a test.
inline std::string Quoted(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out + "\"";
}

// Aborts, so that libFuzzer keeps the input as a crash file next to this explanation.
[[noreturn]] inline void Fail(const std::string& explanation) {
    std::fprintf(stderr, "\nPROPERTY FAILED: %s\n", explanation.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
