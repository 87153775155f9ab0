// The registry file that stands in for HKEY_CURRENT_USER: an export in the
// registry editor's text layout, which an administrator may have edited by hand.
// The keys and value names found in the file are read before and after a change;
// a change must read back as written and leave every other value alone. A file
// the registry cannot parse, and a change it refuses, leave the file's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

using fuzzsupport::Escaped;
using platform::Charset;
using platform::RegValue;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool StartsWithAsciiNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        char b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// The file's text as the registry reads it, for finding probes: the registry
// editor's exports come in UTF-16LE with its byte-order mark or, after
// "REGEDIT4", in Windows-1251.
struct Text {
    std::string utf8;
    Charset charset = Charset::Utf8;
};

Text Decode(std::string_view bytes) {
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return {
            platform::ConvertExactly(bytes.substr(2), Charset::Utf16Le, Charset::Utf8).value_or(""),
            Charset::Utf16Le};
    // The first line up to its LF, one CR before it dropped, then blanks.
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t'))
        first.remove_prefix(1);
    if (first == "REGEDIT4")
        return {platform::ConvertExactly(bytes, Charset::Cp1251, Charset::Utf8).value_or(""),
                Charset::Cp1251};
    return {std::string(bytes), Charset::Utf8};
}

// The key paths and value names that the file's lines seem to hold, roughly as
// an editor export writes them; a wrong guess only probes a missing value.
struct Probes {
    std::vector<std::string> keys;
    std::vector<std::string> names;
};

// Every run reads the whole file once per probe: a few of each keep runs quick.
constexpr std::size_t kProbesOfEach = 4;

Probes FindProbes(std::string_view text) {
    Probes probes;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string_view inner = line.substr(1, line.size() - 2);
            if (StartsWithAsciiNoCase(inner, "HKEY_CURRENT_USER") &&
                probes.keys.size() < kProbesOfEach) {
                inner.remove_prefix(17);
                probes.keys.emplace_back(inner);
            }
            continue;
        }
        if (probes.names.size() >= kProbesOfEach) continue;
        if (!line.empty() && line.front() == '@') {
            probes.names.emplace_back();
        } else if (!line.empty() && line.front() == '"') {
            std::string name;
            for (std::size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '\\' || line[i + 1] == '"'))
                    ++i;
                name += line[i];
            }
            probes.names.push_back(std::move(name));
        }
    }
    if (probes.keys.empty()) probes.keys.emplace_back("Software\\Trivelt\\Board");
    if (probes.names.empty()) probes.names.emplace_back("Port");
    return probes;
}

struct Probe {
    std::string key;
    std::string name;
    std::optional<RegValue> value;
    bool keyExists;
};

std::vector<Probe> ReadProbes(const platform::Registry& registry, const Probes& probes) {
    std::vector<Probe> read;
    for (const std::string& key : probes.keys) {
        const bool exists = registry.KeyExists(key);
        for (const std::string& name : probes.names)
            read.push_back({key, name, registry.ReadValue(key, name), exists});
    }
    return read;
}

// One line of the file's charset, well short of 64 KB.
bool Storable(std::string_view text, Charset charset) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           text.size() < 16384 && platform::ConvertExactly(text, Charset::Utf8, charset);
}

// Writes the value and checks what a reader sees afterwards: the value as
// written, every other probed value as it was known before, no key lost, and a
// second write of the same value leaving the file's bytes alone. What is known
// afterwards replaces what was known before.
void WriteAndCheck(platform::Registry& registry, const Probes& probes, std::vector<Probe>& known,
                   Charset charset, const std::string& key, const std::string& name,
                   const RegValue& value) {
    const std::vector<Probe>& before = known;
    const std::string original = fuzzsupport::ReadBytes(registry.File());
    try {
        registry.WriteValue(key, name, value);
    } catch (const platform::RegistryError&) {
        const bool storable = Storable(key, charset) && Storable(name, charset) &&
                              ((value.type != platform::RegValueType::String &&
                                value.type != platform::RegValueType::ExpandString) ||
                               Storable(value.text, charset));
        FUZZ_CHECK(!storable, "a storable value was refused", Escaped(key) + " " + Escaped(name));
        FUZZ_CHECK(fuzzsupport::ReadBytes(registry.File()) == original,
                   "a refused write changed the file");
        return;
    }
    const std::optional<RegValue> back = registry.ReadValue(key, name);
    FUZZ_CHECK(back == value, "a written value does not read back",
               Escaped(key) + " " + Escaped(name) + " = " + Escaped(value.text) + " in " +
                   Escaped(fuzzsupport::ReadBytes(registry.File())));
    FUZZ_CHECK(registry.KeyExists(key), "the key of a written value does not exist", Escaped(key));

    const std::vector<Probe> after = ReadProbes(registry, probes);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Names compare without regard to case, so a probe may be the value written.
        FUZZ_CHECK(after[i].value == before[i].value || after[i].value == value,
                   "a write changed another value",
                   Escaped(before[i].key) + " " + Escaped(before[i].name) + " in " +
                       Escaped(fuzzsupport::ReadBytes(registry.File())));
        FUZZ_CHECK(after[i].keyExists || !before[i].keyExists, "a write lost a key",
                   Escaped(before[i].key));
    }

    const std::string bytes = fuzzsupport::ReadBytes(registry.File());
    registry.WriteValue(key, name, value);
    FUZZ_CHECK(fuzzsupport::ReadBytes(registry.File()) == bytes,
               "writing the same value again changed the file");
    known = after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fuzzsupport::ScratchFolder() / "registry.reg";
    fuzzsupport::WriteBytes(file, bytes);
    platform::Registry registry(file);
    const Text text = Decode(bytes);
    const Probes probes = FindProbes(text.utf8);

    std::vector<Probe> known;
    try {
        known = ReadProbes(registry, probes);
    } catch (const platform::RegistryError&) {
        // A file it cannot parse is never rewritten.
        bool refused = false;
        try {
            registry.WriteValue(probes.keys.front(), "Fuzz", RegValue::String("1"));
        } catch (const platform::RegistryError&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "a file that cannot be read was written");
        FUZZ_CHECK(fuzzsupport::ReadBytes(file) == bytes, "a file that cannot be read changed");
        return 0;
    }

    // A value found in the file, written back as it was read.
    for (const Probe& probe : known) {
        if (!probe.value) continue;
        const Probe found = probe;
        WriteAndCheck(registry, probes, known, text.charset, found.key, found.name, *found.value);
        break;
    }

    // A string from the file's first line into the last key found, under the
    // first name found: quotes, backslashes and any bytes must survive.
    std::string first(text.utf8.substr(0, text.utf8.find('\n')));
    // Without its line end, so that files with CR LF lines give a storable text.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    WriteAndCheck(registry, probes, known, text.charset, probes.keys.back(), probes.names.front(),
                  RegValue::String(first));

    // A key of its own below the first key, then a number in it.
    const std::string sub = probes.keys.front() + "\\Fuzz";
    try {
        registry.CreateKey(sub);
        FUZZ_CHECK(registry.KeyExists(sub), "a created key does not exist", Escaped(sub));
        FUZZ_CHECK(registry.KeyExists(probes.keys.front()),
                   "the key above a created one is missing", Escaped(probes.keys.front()));
    } catch (const platform::RegistryError&) {
        FUZZ_CHECK(!Storable(sub, text.charset), "a storable key was refused", Escaped(sub));
        return 0;
    }
    WriteAndCheck(registry, probes, known, text.charset, sub, "Count",
                  RegValue::Dword(static_cast<std::uint32_t>(size)));
    return 0;
}
