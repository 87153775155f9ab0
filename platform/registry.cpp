#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHive = "HKEY_CURRENT_USER";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Windows compares names without regard to case; the programs' names use ASCII
// and Cyrillic letters, so those two alphabets are folded.
std::string Fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
            ++i;
            continue;
        }
        // U+0400..U+047F are the two-byte sequences D0 xx and D1 xx.
        if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            if (cp >= 0x400 && cp <= 0x40F)
                cp += 0x50;  // Ѐ..Џ, among them Ё
            else if (cp >= 0x410 && cp <= 0x42F)
                cp += 0x20;  // А..Я
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Fold(s.substr(0, prefix.size())) == Fold(prefix);
}

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// "\Software\Trivelt\" and "Software\Trivelt" name the same key.
std::string NormalizePath(std::string_view path) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return std::string(path);
}

std::string JoinPath(std::string_view key, std::string_view sub) {
    std::string path(key);
    if (!sub.empty()) {
        path += '\\';
        path += sub;
    }
    return NormalizePath(path);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ParseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) return false;
    for (char c : s)
        if (!IsHexDigit(c)) return false;
    return std::from_chars(s.data(), s.data() + s.size(), out, 16).ec == std::errc();
}

// A quoted text with \\ and \" escapes; a backslash before any other character
// is taken literally, as a hand-typed Windows path would mean it.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out += s[pos + 1];
            pos += 2;
            continue;
        }
        out += c;
        ++pos;
    }
    return false;
}

std::optional<std::string> ParseWholeQuoted(std::string_view s) {
    std::size_t pos = 0;
    std::string text;
    if (!ParseQuoted(s, pos, text) || pos != s.size()) return std::nullopt;
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseBytes(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    s = Trim(s);
    if (s.empty()) return bytes;
    while (true) {
        const auto comma = s.find(',');
        std::uint32_t byte = 0;
        if (!ParseHexNumber(Trim(s.substr(0, comma)), 2, byte)) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(byte));
        if (comma == std::string_view::npos) return bytes;
        s.remove_prefix(comma + 1);
    }
}

// The data after "=": "text", str(2):"text", dword:XXXXXXXX, hex:.. or hex(N):..
std::optional<RegValue> ParseData(std::string_view s) {
    RegValue value;
    if (!s.empty() && s.front() == '"') {
        auto text = ParseWholeQuoted(s);
        if (!text) return std::nullopt;
        value.type = RegValueType::String;
        value.text = std::move(*text);
        return value;
    }
    if (StartsWithNoCase(s, "str(2):")) {
        auto text = ParseWholeQuoted(Trim(s.substr(7)));
        if (!text) return std::nullopt;
        value.type = RegValueType::ExpandString;
        value.text = std::move(*text);
        return value;
    }
    if (StartsWithNoCase(s, "dword:")) {
        value.type = RegValueType::Dword;
        if (!ParseHexNumber(Trim(s.substr(6)), 8, value.dword)) return std::nullopt;
        return value;
    }
    std::string_view bytes;
    if (StartsWithNoCase(s, "hex:")) {
        bytes = s.substr(4);
    } else if (StartsWithNoCase(s, "hex(")) {
        const auto close = s.find("):");
        std::uint32_t kind = 0;
        if (close == std::string_view::npos || !ParseHexNumber(s.substr(4, close - 4), 8, kind))
            return std::nullopt;
        bytes = s.substr(close + 2);
    } else {
        return std::nullopt;
    }
    auto parsed = ParseBytes(bytes);
    if (!parsed) return std::nullopt;
    value.type = RegValueType::Binary;
    value.bytes = std::move(*parsed);
    return value;
}

struct ValueLine {
    std::string name;
    std::string_view data;
};

// `"Name"=...` or `@=...` (the key's unnamed value).
std::optional<ValueLine> SplitValueLine(std::string_view s) {
    ValueLine line;
    std::size_t pos = 0;
    if (s.empty()) return std::nullopt;
    if (s.front() == '@') {
        pos = 1;
    } else if (!ParseQuoted(s, pos, line.name)) {
        return std::nullopt;
    }
    std::string_view rest = Trim(s.substr(pos));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    line.data = Trim(rest.substr(1));
    return line;
}

struct Section {
    std::size_t line = 0;
    bool ours = false;  // a key of HKEY_CURRENT_USER, not another hive or a deletion
    std::string path;   // folded
};

struct Entry {
    std::size_t first = 0;
    std::size_t count = 1;  // a hex value may go on over lines ending in "\"
    std::size_t section = 0;
    std::string name;      // folded
    std::string original;  // as found, kept when the value is replaced
    RegValue value;
};

struct Line {
    std::string text;  // UTF-8, without its end
    std::string end;   // as found: CR LF, LF, or nothing on the last line
};

// The file as its lines, kept verbatim so that a rewrite loses nothing an
// administrator typed, with an index of the keys and values found in them. It
// goes back in the charset, byte-order mark and line ends it came in.
struct Document {
    std::string file;  // for messages
    Charset charset = Charset::Utf8;
    std::string bom;              // as stored
    std::string newEnd = "\r\n";  // the end of added lines: that of the file's lines
    std::vector<Line> lines;
    std::vector<Section> sections;
    std::vector<Entry> entries;

    void Index() {
        sections.clear();
        entries.clear();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view t = Trim(lines[i].text);
            if (t.empty() || t.front() == ';') continue;
            if (t.front() == '[' && t.back() == ']' && t.size() >= 2) {
                IndexSection(i, t.substr(1, t.size() - 2));
                continue;
            }
            if (sections.empty()) continue;
            auto split = SplitValueLine(t);
            if (!split) continue;
            std::string data(split->data);
            std::size_t count = 1;
            if (StartsWithNoCase(data, "hex") && data.back() == '\\') {
                data.pop_back();
                while (i + count < lines.size()) {
                    std::string_view next = Trim(lines[i + count].text);
                    ++count;
                    const bool more = !next.empty() && next.back() == '\\';
                    if (more) next.remove_suffix(1);
                    data += next;
                    if (!more) break;
                }
            }
            auto value = ParseData(data);
            if (!value) continue;
            if (sections.back().ours)
                entries.push_back({i, count, sections.size() - 1, Fold(split->name), split->name,
                                   std::move(*value)});
            i += count - 1;
        }
    }

    void IndexSection(std::size_t line, std::string_view inner) {
        Section section{line, false, {}};
        if (StartsWithNoCase(inner, kHive) &&
            (inner.size() == kHive.size() || inner[kHive.size()] == '\\')) {
            section.ours = true;
            section.path = Fold(NormalizePath(inner.substr(kHive.size())));
        }
        sections.push_back(std::move(section));
    }

    bool KeyExists(const std::string& folded) const {
        if (folded.empty()) return true;  // the hive itself
        for (const auto& s : sections) {
            if (!s.ours) continue;
            if (s.path == folded) return true;
            if (s.path.size() > folded.size() && s.path.compare(0, folded.size(), folded) == 0 &&
                s.path[folded.size()] == '\\')
                return true;
        }
        return false;
    }

    // As when a file is imported, the last of repeated keys or values wins.
    const Section* LastSection(const std::string& folded) const {
        const Section* found = nullptr;
        for (const auto& s : sections)
            if (s.ours && s.path == folded) found = &s;
        return found;
    }

    const Entry* FindEntry(const std::string& folded, const std::string& name) const {
        const Entry* found = nullptr;
        for (const auto& e : entries)
            if (sections[e.section].path == folded && e.name == name) found = &e;
        return found;
    }

    // A line to add, refused when the file's charset lacks one of its characters
    // or it would be too long to read back.
    Line NewLine(std::string text) const {
        const auto stored = ConvertExactly(text, Charset::Utf8, charset);
        if (!stored)
            throw RegistryError("Cannot store '" + text + "' in the registry file '" + file +
                                "' (" + CharsetName(charset) + ")");
        if (stored->size() > kMaxLineLength)
            throw RegistryError("A line for the registry file '" + file + "' is longer than 64 KB");
        return {std::move(text), newEnd};
    }

    void Insert(std::size_t at, std::string text) {
        Line line = NewLine(std::move(text));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }

    void AppendKey(const std::string& path) {
        std::string line = "[" + std::string(kHive);
        if (!path.empty()) line += "\\" + path;
        line += "]";
        NewLine(line);  // refused before anything changes
        if (lines.empty()) {
            Insert(lines.size(), std::string(kHeader));
            Insert(lines.size(), "");
        } else if (!Trim(lines.back().text).empty()) {
            Insert(lines.size(), "");
        }
        Insert(lines.size(), line);
        Index();
    }
};

// Whether a line of the stored text, its end not counted, is longer than 64 KB:
// such a file is neither read nor written. Lines end at LF here, as the parse
// splits them; UTF-16LE stores LF and CR as 0A 00 and 0D 00.
bool HasLongLine(std::string_view body, Charset charset) {
    const std::size_t unit = charset == Charset::Utf16Le ? 2 : 1;
    const auto isUnit = [&](std::size_t at, char c) {
        return body[at] == c && (unit == 1 || body[at + 1] == '\0');
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i + unit <= body.size(); i += unit) {
        if (!isUnit(i, '\n')) continue;
        std::size_t length = i - start;
        if (length >= unit && isUnit(i - unit, '\r')) length -= unit;
        if (length > kMaxLineLength) return true;
        start = i + unit;
    }
    return body.size() - start > kMaxLineLength;
}

// "REGEDIT4" on the first line marks an export of the old registry editor, which
// writes the Windows code page.
bool IsRegedit4(std::string_view bytes) {
    // The first line as the file is split into lines: a lone CR does not end it.
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return Trim(first) == "REGEDIT4";
}

// The file's text; a file whose text is not of its charset, holds a zero
// character or a line longer than 64 KB raises: it can be neither read nor
// written back unharmed.
Document Parse(std::string_view bytes, const std::string& file) {
    Document doc;
    doc.file = file;
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        doc.charset = Charset::Utf16Le;
        doc.bom = bytes.substr(0, 2);
    } else if (bytes.substr(0, kBom.size()) == kBom) {
        doc.bom = kBom;
    } else if (IsRegedit4(bytes)) {
        doc.charset = Charset::Cp1251;
    }
    const std::string_view body = bytes.substr(doc.bom.size());
    const auto unreadable = [&](const std::string& why) {
        return RegistryError("The registry file '" + file + "' cannot be read: " + why);
    };
    if (HasLongLine(body, doc.charset)) throw unreadable("a line is longer than 64 KB");
    const auto text = ConvertExactly(body, doc.charset, Charset::Utf8);
    if (!text || ConvertExactly(*text, Charset::Utf8, doc.charset) != body)
        throw unreadable(std::string("it is not ") + CharsetName(doc.charset) + " text");
    if (text->find('\0') != std::string::npos) throw unreadable("it holds a zero character");

    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        Line line{std::string(rest.substr(0, lf)), {}};
        if (lf != std::string_view::npos) line.end = "\n";
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end.insert(0, "\r");
        }
        if (doc.lines.empty() && line.end.ends_with('\n')) doc.newEnd = line.end;
        doc.lines.push_back(std::move(line));
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    doc.Index();
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string text;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        text += line.text;
        // A last line without its LF gets one when lines are added after it.
        if (i + 1 == doc.lines.size() || line.end.ends_with('\n'))
            text += line.end;
        else
            text += line.end.empty() ? doc.newEnd : "\r\n";
    }
    const auto stored = ConvertExactly(text, Charset::Utf8, doc.charset);
    if (!stored)  // every line was checked on its way in
        throw RegistryError("Cannot store the registry file '" + doc.file + "' in " +
                            CharsetName(doc.charset));
    return doc.bom + *stored;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string FormatValue(std::string_view name, const RegValue& value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line = name.empty() ? "@=" : Quote(name) + "=";
    switch (value.type) {
        case RegValueType::String:
            return line + Quote(value.text);
        case RegValueType::ExpandString:
            return line + "str(2):" + Quote(value.text);
        case RegValueType::Dword:
            line += "dword:";
            for (int shift = 28; shift >= 0; shift -= 4)
                line += kDigits[(value.dword >> shift) & 0xF];
            return line;
        case RegValueType::Binary:
            line += "hex:";
            for (std::size_t i = 0; i < value.bytes.size(); ++i) {
                if (i > 0) line += ',';
                line += kDigits[value.bytes[i] >> 4];
                line += kDigits[value.bytes[i] & 0xF];
            }
            return line;
    }
    return line;
}

// One line per key and per value: a line break inside would split it.
void CheckStorable(std::string_view what, std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw RegistryError("Cannot store a line break in the registry " + std::string(what) +
                            " '" + std::string(text) + "'");
}

std::string Describe(const fs::path& path, int error) {
    return "'" + path.string() + "': " + std::error_code(error, std::generic_category()).message();
}

// A missing file is an empty registry.
Document Load(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT) return Parse({}, file.string());
    try {
        return Parse(ReadFileBytes(file), file.string());
    } catch (const InOutError& error) {
        throw RegistryError(error.what());
    }
}

// Another process may hold the lock for long; the window must not freeze on it.
void LockFolder(int fd, const fs::path& dir) {
    const int error = LockExclusive(fd);
    if (error == EWOULDBLOCK)
        throw RegistryError("The registry folder '" + dir.string() +
                            "' stays locked by another writer");
    if (error != 0) throw RegistryError("Cannot lock the registry folder " + Describe(dir, error));
}

// Reads, changes and rewrites the file under a lock on its folder, so that two
// of our processes changing it at once do not lose each other's change. A change
// that alters nothing leaves the file as it is.
void Update(const fs::path& file, const std::function<bool(Document&)>& change) {
    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw RegistryError("Cannot create the registry folder '" + dir.string() +
                            "': " + ec.message());
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0)
        throw RegistryError("Cannot open the registry folder " + Describe(dir, errno));
    LockFolder(dirFd.Get(), dir);

    Document doc = Load(file);
    if (!change(doc)) return;
    const std::string bytes = Serialize(doc);
    try {
        ReplaceFileAtomically(file, bytes);
    } catch (const std::system_error& error) {
        // The code's own message: a target that is no regular file says so.
        throw RegistryError("Cannot write the registry file '" + file.string() +
                            "': " + error.code().message());
    }
}

}  // namespace

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path Registry::DefaultFile() {
    return ConfigFolder() / "Trivelt" / "registry.reg";
}

bool Registry::KeyExists(std::string_view keyPath) const {
    return Load(file_).KeyExists(Fold(NormalizePath(keyPath)));
}

void Registry::CreateKey(std::string_view keyPath) {
    const std::string path = NormalizePath(keyPath);
    CheckStorable("key", path);
    Update(file_, [&](Document& doc) {
        if (doc.KeyExists(Fold(path))) return false;
        doc.AppendKey(path);
        return true;
    });
}

std::optional<RegValue> Registry::ReadValue(std::string_view keyPath, std::string_view name) const {
    const Document doc = Load(file_);
    const Entry* entry = doc.FindEntry(Fold(NormalizePath(keyPath)), Fold(name));
    if (!entry) return std::nullopt;
    return entry->value;
}

void Registry::WriteValue(std::string_view keyPath, std::string_view name, const RegValue& value) {
    const std::string path = NormalizePath(keyPath);
    const std::string folded = Fold(path);
    CheckStorable("key", path);
    CheckStorable("value name", name);
    if (value.type == RegValueType::String || value.type == RegValueType::ExpandString)
        CheckStorable("value", value.text);
    Update(file_, [&](Document& doc) {
        if (const Entry* entry = doc.FindEntry(folded, Fold(name))) {
            const auto first = doc.lines.begin() + static_cast<std::ptrdiff_t>(entry->first);
            const std::string line = FormatValue(entry->original, value);
            if (entry->count == 1 && doc.lines[entry->first].text == line) return false;
            // The value's line keeps its end; that of its last continuation line
            // goes on the new one, the end of the file perhaps.
            std::string end = doc.lines[entry->first + entry->count - 1].end;
            doc.lines[entry->first].text = doc.NewLine(line).text;
            doc.lines[entry->first].end = std::move(end);
            doc.lines.erase(first + 1, first + static_cast<std::ptrdiff_t>(entry->count));
            return true;
        }
        if (!doc.LastSection(folded)) doc.AppendKey(path);
        // A new value goes after the key's last value, or right below its line.
        const Section* section = doc.LastSection(folded);
        const std::size_t index = static_cast<std::size_t>(section - doc.sections.data());
        std::size_t at = section->line + 1;
        for (const auto& e : doc.entries)
            if (e.section == index) at = e.first + e.count;
        // A hex value whose last line, the file's last, still ends in "\" would
        // take the new line as its own continuation; with nothing after it the
        // "\" adds nothing to the value, so it goes.
        std::string line = FormatValue(name, value);
        doc.NewLine(line);  // refused before anything changes
        if (at == doc.lines.size() && at > section->line + 1) {
            std::string& last = doc.lines[at - 1].text;
            if (const std::string_view t = Trim(last); !t.empty() && t.back() == '\\')
                last.erase(static_cast<std::size_t>(t.data() - last.data()) + t.size() - 1, 1);
        }
        doc.Insert(at, std::move(line));
        return true;
    });
}

std::optional<RegistryKey> RegistryKey::Open(const Registry& registry, std::string keyPath) {
    try {
        if (!registry.KeyExists(keyPath)) return std::nullopt;
    } catch (const RegistryError&) {
        return std::nullopt;  // an unreadable registry: the key does not open
    }
    return RegistryKey(registry, std::move(keyPath));
}

RegistryKey RegistryKey::OpenOrCreate(const Registry& registry, std::string keyPath) {
    Registry(registry).CreateKey(keyPath);
    return RegistryKey(registry, std::move(keyPath));
}

namespace {

std::optional<std::string> AsString(const std::optional<RegValue>& value, std::string_view name) {
    if (!value) return std::nullopt;
    if (value->type != RegValueType::String && value->type != RegValueType::ExpandString)
        throw RegistryError("Invalid data type for '" + std::string(name) + "'");
    return value->text;
}

}  // namespace

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
    return AsString(registry_.ReadValue(path_, name), name);
}

std::string RegistryKey::ReadString(std::string_view section, std::string_view name,
                                    const std::string& defaultValue) const {
    return AsString(registry_.ReadValue(JoinPath(path_, section), name), name)
        .value_or(defaultValue);
}

void RegistryKey::WriteString(std::string_view name, const std::string& value) {
    registry_.WriteValue(path_, name, RegValue::String(value));
}

void RegistryKey::WriteString(std::string_view section, std::string_view name,
                              const std::string& value) {
    registry_.WriteValue(JoinPath(path_, section), name, RegValue::String(value));
}

}  // namespace platform
