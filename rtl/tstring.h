// Strings of the system. Paths, locators, names and texts are UTF-8; wide
// text exists only where UTF-16 is stored (the enciphered locators) and at
// the Qt edge, and these conversions are the one way there and back.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

struct WcharTraits {
    using char_type = wchar_t;
};

struct Utf8Traits {
    using char_type = char;
};

// A thin wrapper: the traits tag says which encoding the characters carry.
template <class C, class Traits>
class TString : public std::basic_string<C> {
  public:
    using Base = std::basic_string<C>;
    using Base::Base;
    TString() = default;
    TString(const Base& s) : Base(s) {}
    TString(Base&& s) : Base(std::move(s)) {}
    TString(std::basic_string_view<C> s) : Base(s) {}

    const Base& str() const { return *this; }
    std::basic_string_view<C> view() const { return {this->data(), this->size()}; }
};

using WString = TString<wchar_t, WcharTraits>;
using U8String = TString<char, Utf8Traits>;

// UTF-8 to wide text. Bytes that are not valid UTF-8 (file names on POSIX
// may hold any bytes) map to U+DC80..U+DCFF so that the round trip back to
// bytes is lossless.
WString from_utf8(std::string_view utf8);

// Wide text to UTF-8; U+DC80..U+DCFF become the raw bytes they stand for.
U8String to_utf8(std::wstring_view wide);

// The length of the well-formed UTF-8 sequence at utf8[at], or 0 when the
// byte there does not start one.
size_t utf8_sequence_length(std::string_view utf8, size_t at);

}  // namespace rtl
