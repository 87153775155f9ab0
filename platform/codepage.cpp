#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/errors.h"
#include "platform/regional.h"

namespace platform {

namespace {

// What becomes of a sequence that the source does not define or the target lacks.
enum class Invalid {
    Fail,
    ReplaceUtf8Char,  // one "?" for a whole well-formed UTF-8 character
    ReplaceByte,      // one "?" per byte
};

// Length of the well-formed UTF-8 character at the start of text, or 0.
std::size_t Utf8CharLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole text; unless it fails, what the target lacks, and what the
    // source does not define, becomes one "?" each ("?" is the same byte in every
    // charset that replaces).
    std::optional<std::string> Run(std::string_view text, Invalid invalid) {
        std::string out(text.size() + 16, '\0');
        std::size_t used = 0;
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (true) {
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            // With inLeft at zero this is the final call that writes any pending shift.
            const std::size_t result = inLeft > 0 ? iconv(cd_, &in, &inLeft, &outPtr, &outLeft)
                                                  : iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
            used = static_cast<std::size_t>(outPtr - out.data());
            if (result != static_cast<std::size_t>(-1)) {
                if (inLeft == 0) break;
                continue;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: skip one character (a whole UTF-8 one when it is
            // well formed, else one byte).
            if (invalid == Invalid::Fail) return std::nullopt;
            if (inLeft == 0) break;
            std::size_t skip = 1;
            if (invalid == Invalid::ReplaceUtf8Char) {
                const std::size_t length = Utf8CharLength(std::string_view(in, inLeft));
                if (length > 0) skip = length;
            }
            in += skip;
            inLeft -= skip;
            if (used == out.size()) out.resize(out.size() * 2);
            out[used++] = '?';
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

std::optional<std::string> Convert(std::string_view text, const char* to, const char* from,
                                   Invalid invalid) {
    Converter converter(to, from);
    if (!converter.Ok()) {
        throw Error("EEncodingError",
                    std::string("No conversion from ") + from + " to " + to + " is available");
    }
    return converter.Run(text, invalid);
}

// Each charset's name for iconv and the name it is known by in messages.
struct CharsetNames {
    const char* iconv;
    const char* shown;
};

CharsetNames NamesOf(Charset charset) {
    switch (charset) {
        case Charset::Utf16Le:
            return {"UTF-16LE", "UTF-16LE"};
        case Charset::Cp1251:
            return {"CP1251", "Windows-1251"};
        case Charset::Utf8:
            break;
    }
    return {"UTF-8", "UTF-8"};
}

const char* IconvName(Charset charset) {
    return NamesOf(charset).iconv;
}

// The character set of the environment's LC_CTYPE locale; UTF-8 when that locale
// does not exist.
std::string TerminalCharset() {
    const locale_t locale =
        newlocale(LC_CTYPE_MASK, EnvironmentLocaleName("LC_CTYPE").c_str(), nullptr);
    if (locale == nullptr) return "UTF-8";
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
}

// UTF-8 needs no conversion. Nor does the C locale's ASCII: it says nothing about
// the terminal, which today is nearly always UTF-8, and turning every Cyrillic
// letter into "?" would help nobody.
bool PassesThrough(const std::string& charset) {
    std::string key;
    for (char c : charset) {
        if (c == '-' || c == '_') continue;
        key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return key.empty() || key == "UTF8" || key == "ANSIX3.41968" || key == "ASCII" ||
           key == "USASCII";
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
    return *Convert(utf8, "CP1251", "UTF-8", Invalid::ReplaceUtf8Char);
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    return *Convert(bytes, "UTF-8", "CP1251", Invalid::ReplaceByte);
}

std::string Utf8ToCp866(std::string_view utf8) {
    return *Convert(utf8, "CP866", "UTF-8", Invalid::ReplaceUtf8Char);
}

std::string Cp866ToUtf8(std::string_view bytes) {
    return *Convert(bytes, "UTF-8", "CP866", Invalid::ReplaceByte);
}

const char* CharsetName(Charset charset) {
    return NamesOf(charset).shown;
}

std::optional<std::string> ConvertExactly(std::string_view text, Charset from, Charset to) {
    return Convert(text, IconvName(to), IconvName(from), Invalid::Fail);
}

std::string Utf8ToTerminal(std::string_view utf8) {
    const std::string charset = TerminalCharset();
    if (PassesThrough(charset)) return std::string(utf8);
    Converter converter(charset.c_str(), "UTF-8");
    if (!converter.Ok()) return std::string(utf8);
    return *converter.Run(utf8, Invalid::ReplaceUtf8Char);
}

std::string TerminalToUtf8(std::string_view bytes) {
    const std::string charset = TerminalCharset();
    if (PassesThrough(charset)) return std::string(bytes);
    Converter converter("UTF-8", charset.c_str());
    if (!converter.Ok()) return std::string(bytes);
    return *converter.Run(bytes, Invalid::ReplaceByte);
}

std::string_view Utf8Prefix(std::string_view utf8, std::size_t size) {
    if (utf8.size() <= size) return utf8;
    while (size > 0 && (static_cast<unsigned char>(utf8[size]) & 0xC0) == 0x80) --size;
    return utf8.substr(0, size);
}

}  // namespace platform
