#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegValueType { String, ExpandString, Dword, Binary };

struct RegValue {
    RegValueType type = RegValueType::String;
    std::string text;                 // String and ExpandString, UTF-8
    std::uint32_t dword = 0;          // Dword
    std::vector<std::uint8_t> bytes;  // Binary

    static RegValue String(std::string s) { return {RegValueType::String, std::move(s), 0, {}}; }
    static RegValue Dword(std::uint32_t v) { return {RegValueType::Dword, {}, v, {}}; }

    friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The current user's registry (HKEY_CURRENT_USER), kept as a text file in the
// layout of a registry editor export. Key paths are given below HKEY_CURRENT_USER
// with backslashes ("Software\Trivelt\Board"); key and value names compare
// without regard to letter case, as on Windows. Every operation reads the file
// anew; every change replaces it atomically, in the charset and line ends the
// file came in: UTF-8 (our own), UTF-16LE with its byte-order mark (a Windows
// export), or Windows-1251 after "REGEDIT4". A file that is none of these, or
// has a line longer than 64 KB, raises the registry error and is never
// rewritten; so does a writers' lock held longer than 2 s.
class Registry {
  public:
    explicit Registry(std::filesystem::path file = DefaultFile());

    // $XDG_CONFIG_HOME/Trivelt/registry.reg (default ~/.config).
    static std::filesystem::path DefaultFile();
    const std::filesystem::path& File() const { return file_; }

    // A key exists when its line, or the line of a key below it, is in the file.
    bool KeyExists(std::string_view keyPath) const;
    // Adds the key's line when the key does not exist yet.
    void CreateKey(std::string_view keyPath);
    // The value, or none when the key or the value is missing.
    std::optional<RegValue> ReadValue(std::string_view keyPath, std::string_view name) const;
    // Creates the key when missing, then sets the value.
    void WriteValue(std::string_view keyPath, std::string_view name, const RegValue& value);

  private:
    std::filesystem::path file_;
};

// An open key, as the programs hold one: opened (and perhaps created) once, read
// and written, then released.
class RegistryKey {
  public:
    // Opens the key when it exists; no key when it is missing or the registry
    // cannot be read.
    static std::optional<RegistryKey> Open(const Registry& registry, std::string keyPath);
    // Opens the key, adding it when missing; raises the registry error when it
    // cannot.
    static RegistryKey OpenOrCreate(const Registry& registry, std::string keyPath);

    const std::string& Path() const { return path_; }

    // A string value: strings and expandable strings as stored, none when missing;
    // any other type raises the registry's data-type error.
    std::optional<std::string> ReadString(std::string_view name) const;
    // The value in the subkey named by the section; a missing subkey or value gives
    // the default.
    std::string ReadString(std::string_view section, std::string_view name,
                           const std::string& defaultValue) const;
    void WriteString(std::string_view name, const std::string& value);
    // Creates the subkey named by the section when missing.
    void WriteString(std::string_view section, std::string_view name, const std::string& value);

  private:
    RegistryKey(Registry registry, std::string path)
        : registry_(std::move(registry)), path_(std::move(path)) {}

    Registry registry_;
    std::string path_;
};

}  // namespace platform
