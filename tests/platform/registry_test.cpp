/*
 * Checks the file-backed registry: Registry reads and writes one text file in the Windows
 * registry-export layout below HKEY_CURRENT_USER, and RegistryKey adds Open, OpenOrCreate and
 * string reads and writes on top of it. The file is read anew on each call, and keys and value
 * names match without regard to case. A rewrite keeps every line it does not change byte for byte,
 * including comments, unknown lines, line ends and the file's charset: UTF-8, UTF-16LE with a
 * byte-order mark, or Windows-1251 behind a REGEDIT4 line. Writes go through a temporary file
 * under a lock on the folder. An unparsable file, text the charset cannot hold, a line break, a
 * line over 64 KB or something in the way raises RegistryError and leaves the file as it was.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegistryError;
using platform::RegistryKey;
using platform::RegValue;
using platform::RegValueType;
using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteBytes;

// The header and blank line, ending in CRLF, that the layer writes at the start of a file it
// creates.
const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";
// Key paths are given relative to HKEY_CURRENT_USER, with no hive prefix; this one mixes non-ASCII
// letters with a space.
const std::string kBoard = "Software\\Trivelt\\Board\\Система DORVAN";

// RegValue is filled in the order type, text, number, bytes, and only the member that matches the
// type is set.
RegValue Expand(std::string text) {
    return {RegValueType::ExpandString, std::move(text), 0, {}};
}
RegValue Binary(std::vector<std::uint8_t> bytes) {
    return {RegValueType::Binary, {}, 0, std::move(bytes)};
}

// Lists a folder's entries, so tests can show that no temporary file is left beside the registry
// file.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(RegistryFile, WritesExportLayout) {
    TempDir dir;
    Registry registry(dir / "registry.reg");

    // OpenOrCreate writes the key's line at once, before any value exists.
    auto key = RegistryKey::OpenOrCreate(registry, kBoard);
    const std::string keyLine = "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n";
    EXPECT_EQ(ReadBytes(registry.File()), kHead + keyLine);

    key.WriteString("Port", "COM1");
    // The raw string holds backslashes and quotes; in the file each of them is written with a
    // backslash in front.
    key.WriteString("Folder", R"(C:\DORVAN\"Протоколы"\)");
    // Registry::WriteValue reaches the same key through its path string, and its value joins the
    // same section.
    registry.WriteValue(kBoard, "Count", RegValue::Dword(10));
    registry.WriteValue(kBoard, "Temp", Expand("%TEMP%\\x"));
    registry.WriteValue(kBoard, "Mask", Binary({0x01, 0xAB, 0x00}));
    // An empty binary value is written as "hex:" with nothing after it.
    registry.WriteValue(kBoard, "Empty", Binary({}));
    // A value written again keeps its place and the case it was found in.
    key.WriteString("PORT", "COM2");
    // The three-argument form writes into the subkey Window, which gets its own section after a
    // blank line.
    key.WriteString("Window", "Left", "10");

    // A dword is written as eight lower-case hex digits, an expandable string as str(2) with a
    // quoted text, and binary as lower-case bytes joined by commas.
    EXPECT_EQ(ReadBytes(registry.File()),
              kHead + keyLine +
                  "\"Port\"=\"COM2\"\r\n"
                  "\"Folder\"=\"C:\\\\DORVAN\\\\\\\"Протоколы\\\"\\\\\"\r\n"
                  "\"Count\"=dword:0000000a\r\n"
                  "\"Temp\"=str(2):\"%TEMP%\\\\x\"\r\n"
                  "\"Mask\"=hex:01,ab,00\r\n"
                  "\"Empty\"=hex:\r\n"
                  "\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\"
                  "Система DORVAN\\Window]\r\n"
                  "\"Left\"=\"10\"\r\n");
}

TEST(RegistryFile, ReadsBackWhatItWrites) {
    TempDir dir;
    Registry registry(dir / "registry.reg");
    const struct {
        const char* name;
        RegValue value;
    } cases[] = {
        {"Plain", RegValue::String("COM1")},
        {"Empty", RegValue::String("")},
        {"Escapes", RegValue::String(R"(\"a\\b"\)")},
        {"Cyrillic", RegValue::String("Протоколы; Ёж")},
        {"Expand", Expand("%TEMP%\\x")},
        {"Zero", RegValue::Dword(0)},
        {"Max", RegValue::Dword(0xFFFFFFFF)},
        {"Bytes", Binary({0x00, 0x7F, 0x80, 0xFF})},
        {"NoBytes", Binary({})},
        {"", RegValue::String("unnamed")},
    };
    // Every value is written before any is read back, so a later write must not disturb an earlier
    // one; the empty name is the default value written as "@".
    for (const auto& c : cases) registry.WriteValue(kBoard, c.name, c.value);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RegValue equality covers the type as well as the content.
        EXPECT_EQ(registry.ReadValue(kBoard, c.name), c.value);
    }
}

TEST(RegistryFile, ReadsHandWrittenFile) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    // The file mixes a byte-order mark, a comment, mixed line ends, spaces around "=", an
    // upper-case DWORD, hex(2), a value continued over three lines, the default value, a
    // lower-case hive and a second hive.
    WriteBytes(file,
               "\xEF\xBB\xBF"
               "Windows Registry Editor Version 5.00\r\n"
               "\r\n"
               "; settings of the board, edited by hand\n"
               "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n"
               "\"Port\"=\"COM3\"\n"
               "\"Folder\"=\"D:\\\\Data\\\\\\\"new\\\"\"\r\n"
               "  \"Count\" = DWORD:0000002A  \n"
               "\"Temp\"=str(2):\"%TEMP%\\\\x\"\n"
               "\"Mask\"=hex:01,FF,7a\n"
               "\"Utf16\"=hex(2):25,00,00,00\n"
               "\"Long\"=hex:01,02,\\\r\n"
               "  03,\\\n"
               "  04\r\n"
               "@=\"default\"\n"
               "\n"
               ";\"Gone\"=\"commented out\"\n"
               "[hkey_current_user\\software\\trivelt\\Ёлка]\n"
               "\"Ёмкость\"=dword:ffffffff\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Trivelt\\Board\\Система DORVAN]\n"
               "\"Port\"=\"another hive\"\n"
               "\"Other\"=\"another hive\"");
    Registry registry(file);
    const struct {
        const char* key;
        const char* name;
        std::optional<RegValue> expected;
    } cases[] = {
        {"Software\\Trivelt\\Board\\Система DORVAN", "Port", RegValue::String("COM3")},
        {"SOFTWARE\\trivelt\\BOARD\\система dorvan", "PORT", RegValue::String("COM3")},
        {"Software\\Trivelt\\Board\\СИСТЕМА DORVAN", "folder",
         RegValue::String(R"(D:\Data\"new")")},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Count", RegValue::Dword(42)},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Temp", Expand("%TEMP%\\x")},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Mask", Binary({0x01, 0xFF, 0x7A})},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Utf16", Binary({0x25, 0, 0, 0})},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Long", Binary({1, 2, 3, 4})},
        {"Software\\Trivelt\\Board\\Система DORVAN", "", RegValue::String("default")},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Gone", std::nullopt},
        {"Software\\Trivelt\\Board\\Система DORVAN", "Other", std::nullopt},
        {"Software\\Trivelt\\ёЛКА", "ЁМКОСТЬ", RegValue::Dword(0xFFFFFFFF)},
        {"Software\\Trivelt\\Ёлка", "Port", std::nullopt},
    };
    // Keys and names match without regard to case, non-ASCII letters included. hex(2) reads back
    // as plain bytes, a commented-out line gives nothing, and values under HKEY_LOCAL_MACHINE are
    // invisible: "Other" is missing and "Port" stays "COM3".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name);
        EXPECT_EQ(registry.ReadValue(c.key, c.name), c.expected);
    }
}

TEST(RegistryFile, IgnoresLinesThatDoNotParse) {
    // Each line is malformed in a single way: a dword too long, not hex or empty; an unterminated
    // or trailing text; an unquoted name; a hex byte of one or three digits or an empty byte; an
    // unknown hex type; a delete marker; no value at all; str(2) without its colon; an unsupported
    // qword.
    const char* lines[] = {
        "\"X\"=dword:123456789",
        "\"X\"=dword:12g",
        "\"X\"=dword:",
        "\"X\"=\"unterminated",
        "\"X\"=\"text\" trailing",
        "X=\"no quotes\"",
        "\"X\"=hex:1,2,345",
        "\"X\"=hex:01,,02",
        "\"X\"=hex(zz):01",
        "\"X\"=-",
        "\"X\"",
        "\"X\"=str(2)\"x\"",
        "\"X\"=qword:01",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // A fresh folder per line keeps one bad line from hiding the effect of another.
        TempDir dir;
        WriteBytes(dir / "registry.reg",
                   std::string("[HKEY_CURRENT_USER\\Software\\T]\n") + line + "\n");
        Registry registry(dir / "registry.reg");
        EXPECT_EQ(registry.ReadValue("Software\\T", "X"), std::nullopt);
        // A bad line drops only its own value; the key line above it still counts.
        EXPECT_TRUE(registry.KeyExists("Software\\T"));
    }

    // A value above every key line belongs to no key.
    TempDir dir;
    // A value above the first key line has no key to belong to, even though the same key follows.
    WriteBytes(dir / "registry.reg", "\"X\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\T]\n");
    EXPECT_EQ(Registry(dir / "registry.reg").ReadValue("Software\\T", "X"), std::nullopt);
}

TEST(RegistryFile, ReadsTheFileAnewEachTime) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    Registry writer(file);
    // The key is opened on a temporary Registry that ends with this statement; later reads through
    // the key still go to the same file.
    const auto key = RegistryKey::OpenOrCreate(Registry(file), "Software\\T");

    writer.WriteValue("Software\\T", "Port", RegValue::String("COM1"));
    EXPECT_EQ(key.ReadString("Port"), "COM1");
    // The file is changed behind the layer's back, and the next read sees it, so nothing is cached
    // between calls.
    WriteBytes(file, "[HKEY_CURRENT_USER\\Software\\T]\n\"Port\"=\"COM5\"\n");
    EXPECT_EQ(key.ReadString("Port"), "COM5");
    fs::remove(file);
    // A removed file reads as an empty registry, with no error.
    EXPECT_EQ(key.ReadString("Port"), std::nullopt);
    EXPECT_FALSE(writer.KeyExists("Software\\T"));
}

TEST(RegistryReadString, TypeRules) {
    TempDir dir;
    WriteBytes(dir / "registry.reg",
               "[HKEY_CURRENT_USER\\Software\\T]\n"
               "\"Str\"=\"text\"\n"
               "\"Empty\"=\"\"\n"
               "\"Exp\"=str(2):\"%TEMP%\\\\x\"\n"
               "\"Num\"=dword:00000001\n"
               "\"Bin\"=hex:01\n"
               "\"Hex2\"=hex(2):25,00\n");
    Registry registry(dir / "registry.reg");
    const auto key = RegistryKey::Open(registry, "Software\\T");
    // The parent key is read through the three-argument form, which takes a subkey, a name and a
    // default.
    const auto parent = RegistryKey::Open(registry, "Software");
    ASSERT_TRUE(key && parent);

    const struct {
        const char* name;
        // A null expected text means both overloads must raise.
        const char* expected;  // null: the read raises
    } cases[] = {
        {"Str", "text"},  {"Empty", ""},    {"Exp", "%TEMP%\\x"},
        {"Num", nullptr}, {"Bin", nullptr}, {"Hex2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(key->ReadString(c.name), c.expected);
            // When the value exists with a string type, the stored text wins over the default.
            EXPECT_EQ(parent->ReadString("T", c.name, "default"), c.expected);
            continue;
        }
        // The message names the value whose type did not match.
        const std::string message = std::string("Invalid data type for '") + c.name + "'";
        // Both overloads must raise; a default does not cover a value of the wrong type.
        for (int overload = 0; overload < 2; ++overload) {
            try {
                if (overload == 0)
                    key->ReadString(c.name);
                else
                    parent->ReadString("T", c.name, "default");
                // Reached only when no exception was raised.
                ADD_FAILURE() << "no error from overload " << overload;
            } catch (const RegistryError& e) {
                EXPECT_EQ(e.what(), message);
                // Kind gives the exception's class name as text.
                EXPECT_EQ(e.Kind(), "ERegistryException");
            }
        }
    }
}

TEST(RegistryReadString, MissingGivesNothingOrTheDefault) {
    TempDir dir;
    // The file lies in a subfolder that does not exist yet.
    const fs::path file = dir / "sub" / "registry.reg";
    Registry registry(file);

    // No file: an empty registry, and reading creates nothing.
    EXPECT_FALSE(RegistryKey::Open(registry, "Software\\T"));
    EXPECT_FALSE(registry.KeyExists("Software\\T"));
    EXPECT_EQ(registry.ReadValue("Software\\T", "X"), std::nullopt);
    // Reading creates no folder and no file.
    EXPECT_FALSE(fs::exists(dir / "sub"));

    // Only T\Window has a line, so T exists through its subkey alone.
    WriteBytes(dir / "registry.reg", "[HKEY_CURRENT_USER\\Software\\T\\Window]\n\"Left\"=\"\"\n");
    const auto key = RegistryKey::Open(Registry(dir / "registry.reg"), "Software\\T");
    ASSERT_TRUE(key);
    // "Left" lives in Window, not in T, so reading it from T finds nothing.
    EXPECT_EQ(key->ReadString("Left"), std::nullopt);
    // A missing subkey gives the default.
    EXPECT_EQ(key->ReadString("Nope", "Left", "d"), "d");
    // A missing value in an existing subkey gives the default as well.
    EXPECT_EQ(key->ReadString("Window", "Top", "d"), "d");
    // An existing empty value is returned as "", not replaced by the default, and it is found
    // whatever the case of its key and name.
    EXPECT_EQ(key->ReadString("window", "LEFT", "d"), "");
}

TEST(RegistryKeys, KeyExistsThroughSubkeyLine) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    // Only the deepest key has a line; every ancestor must still be found.
    const std::string original = "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Sub]\n";
    WriteBytes(file, original);
    Registry registry(file);

    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"Software", true},
        {"software\\TRIVELT", true},
        {"Software\\Trivelt\\Board", true},
        {"Software\\Trivelt\\Board\\Sub", true},
        {"\\Software\\Trivelt\\", true},
        {"", true},
        {"Soft", false},
        {"Software\\Triv", false},
        {"Software\\Trivelt\\Board\\Sub\\Deeper", false},
        {"Other", false},
    };
    // A path exists when it is a whole-component prefix of a key line; leading and trailing
    // backslashes are ignored, and the empty path always exists, so "Soft" and "Software\\Triv" do
    // not match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(registry.KeyExists(c.path), c.exists);
        EXPECT_EQ(RegistryKey::Open(registry, c.path).has_value(), c.exists);
    }

    // Opening with create leaves an existing key's file alone.
    RegistryKey::OpenOrCreate(registry, "Software\\Trivelt");
    EXPECT_EQ(ReadBytes(file), original);

    // A value needs the key's own line.
    registry.WriteValue("Software\\Trivelt", "A", RegValue::String("1"));
    EXPECT_EQ(ReadBytes(file),
              "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Sub]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Trivelt]\n"
              "\"A\"=\"1\"\n");
}

TEST(RegistryKeys, CreateAddsOnlyTheKeysOwnLine) {
    const std::string existing = kHead + "[HKEY_CURRENT_USER\\Software\\A]\r\n\"X\"=\"1\"\r\n";
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"new file", "", kHead + "[HKEY_CURRENT_USER\\Software\\B\\C]\r\n"},
        {"after a value", existing, existing + "\r\n[HKEY_CURRENT_USER\\Software\\B\\C]\r\n"},
        {"after a blank line", existing + "\r\n",
         existing + "\r\n[HKEY_CURRENT_USER\\Software\\B\\C]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "registry.reg";
        // The "new file" case writes nothing, so no file exists before the call.
        if (!c.before.empty()) WriteBytes(file, c.before);
        Registry registry(file);

        const auto key = RegistryKey::OpenOrCreate(registry, "Software\\B\\C");
        EXPECT_EQ(key.Path(), "Software\\B\\C");
        // A new file gets the header; an existing one gets a blank line before the new section,
        // but no second blank line when the file already ends with one.
        EXPECT_EQ(ReadBytes(file), c.after);

        // Once there, in whatever case, it is not added again.
        EXPECT_EQ(RegistryKey::OpenOrCreate(registry, "software\\b\\c").Path(), "software\\b\\c");
        registry.CreateKey("SOFTWARE\\B\\C");
        EXPECT_EQ(ReadBytes(file), c.after);

        // Open never creates, even for a key missing from an existing file.
        EXPECT_FALSE(RegistryKey::Open(registry, "Software\\D"));
        EXPECT_EQ(ReadBytes(file), c.after);
    }
}

TEST(RegistryRewrite, KeepsWhatItDoesNotUnderstand) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    // Hand-edited: line ends mixed, no end on the last line.
    WriteBytes(file,
               "\xEF\xBB\xBF"
               "Windows Registry Editor Version 5.00\n"
               "\n"
               "; board settings\r\n"
               "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board]\n"
               "\"Port\"=\"COM1\"\r\n"
               "this line is garbage\n"
               "\"Count\" = dword:0000000A\n"
               "\"Long\"=hex:01,\\\n"
               "  02\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Trivelt]\n"
               "\"Port\"=\"COM9\"");
    Registry registry(file);
    auto key = RegistryKey::Open(registry, "Software\\Trivelt\\Board");
    ASSERT_TRUE(key);

    // Writing what is already there changes nothing.
    const std::string before = ReadBytes(file);
    // The same value under another case of its name leaves the file untouched, down to the byte.
    key->WriteString("port", "COM1");
    EXPECT_EQ(ReadBytes(file), before);

    key->WriteString("PORT", "COM2");
    // A value continued over two lines is replaced by one line, which keeps the line end of the
    // old value's last line.
    registry.WriteValue("software\\trivelt\\board", "long", Binary({7}));
    // A new value goes after the key's last line, before the next section, and the garbage line
    // stays where it was.
    key->WriteString("New", "x");

    // Every line keeps its end; a replaced value takes that of its last line, a
    // new one that of the file's first line.
    EXPECT_EQ(ReadBytes(file),
              "\xEF\xBB\xBF"
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "; board settings\r\n"
              "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board]\n"
              "\"Port\"=\"COM2\"\r\n"
              "this line is garbage\n"
              "\"Count\" = dword:0000000A\n"
              "\"Long\"=hex:07\r\n"
              "\"New\"=\"x\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Trivelt]\n"
              "\"Port\"=\"COM9\"");
}

// A hand-edited file may end inside a hex value's continuation; what is added
// after it must not become part of that value.
TEST(RegistryRewrite, AddingAfterAnOpenContinuationKeepsTheValue) {
    struct Case {
        // Names the case for the trace.
        const char* name;
        // The change made to the registry; both add something after the open continuation.
        std::function<void(Registry&)> add;
        // The whole file expected afterwards.
        const char* after;
    };
    const Case cases[] = {
        // The open "\" goes: nothing follows it.
        {"a new value",
         [](Registry& r) { r.WriteValue("Software\\T", "New", RegValue::String("x")); },
         "[HKEY_CURRENT_USER\\Software\\T]\r\n\"Mask\"=hex:01,\\\r\n  02\r\n\"New\"=\"x\"\r\n"},
        // The blank line before the new key ends the value; the line stays as it was.
        {"a new key", [](Registry& r) { r.CreateKey("Software\\U"); },
         "[HKEY_CURRENT_USER\\Software\\T]\r\n\"Mask\"=hex:01,\\\r\n  02\\\r\n\r\n"
         "[HKEY_CURRENT_USER\\Software\\U]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "registry.reg";
        // The file ends on a continuation backslash with no line end.
        WriteBytes(file, "[HKEY_CURRENT_USER\\Software\\T]\r\n\"Mask\"=hex:01,\\\r\n  02\\");
        Registry registry(file);
        c.add(registry);
        EXPECT_EQ(ReadBytes(file), c.after);
        // In both cases the value still reads as exactly 01,02 after the change.
        const auto mask = registry.ReadValue("Software\\T", "Mask");
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->bytes, std::vector<std::uint8_t>({1, 2}));
    }
}

// A line ending in "\" that is no value's continuation is kept as it is.
TEST(RegistryRewrite, AddingAfterOtherLinesEndingInABackslashKeepsThem) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    const std::string before =
        "[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"1\"\r\n; C:\\Temp\\\r\n";
    WriteBytes(file, before);
    Registry registry(file);
    registry.CreateKey("Software\\U");
    registry.WriteValue("Software\\U", "B", RegValue::String("2"));
    // The comment line is kept, and the new key and value follow after a blank line.
    EXPECT_EQ(ReadBytes(file), before + "\r\n[HKEY_CURRENT_USER\\Software\\U]\r\n\"B\"=\"2\"\r\n");
}

TEST(RegistryRewrite, LastOfRepeatedValuesWins) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    // The same key appears twice in different case, with the value in both sections.
    WriteBytes(file,
               "[HKEY_CURRENT_USER\\Software\\T]\n"
               "\"A\"=\"first\"\n"
               "[HKEY_CURRENT_USER\\Software\\t]\n"
               "\"a\"=\"second\"\n");
    Registry registry(file);
    // On reading, the later section's value wins.
    EXPECT_EQ(registry.ReadValue("Software\\T", "A"), RegValue::String("second"));

    registry.WriteValue("Software\\T", "A", RegValue::String("third"));
    registry.WriteValue("Software\\T", "B", RegValue::String("new"));
    // Only the winning line is replaced, with its own name case kept; the new value joins the last
    // section for the key.
    EXPECT_EQ(ReadBytes(file),
              "[HKEY_CURRENT_USER\\Software\\T]\n"
              "\"A\"=\"first\"\n"
              "[HKEY_CURRENT_USER\\Software\\t]\n"
              "\"a\"=\"third\"\n"
              "\"B\"=\"new\"\n");
    EXPECT_EQ(registry.ReadValue("Software\\T", "A"), RegValue::String("third"));
}

TEST(RegistryAtomic, LeavesNoTemporaryFileAndKeepsPermissions) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    Registry registry(file);
    registry.CreateKey("Software\\T");
    // The permissions are set to something unusual so that a replacement file must carry them
    // over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (int i = 0; i < 5; ++i) registry.WriteValue("Software\\T", "N", RegValue::Dword(i));

    // After five rewrites nothing but the registry file remains in the folder.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"registry.reg"});
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(registry.ReadValue("Software\\T", "N"), RegValue::Dword(4));
}

TEST(RegistryAtomic, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    Registry registry(file);
    registry.WriteValue("Software\\T", "Port", RegValue::String("COM1"));
    const std::string before = ReadBytes(file);

    {
        // The disk "fills up" in the middle of the temporary file.
        const testsupport::FileSizeLimit limit(1024);
        try {
            registry.WriteValue("Software\\T", "Big", RegValue::String(std::string(4096, 'x')));
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            // The message carries the registry file's path.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    // The old file is intact and the partial temporary file is gone.
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"registry.reg"});
}

TEST(RegistryAtomic, SomethingInTheWayRaises) {
    const struct {
        const char* name;
        fs::path below;        // the registry file, below the temporary folder
        fs::path blocker;      // what stands in the way
        bool blockerIsFolder;  // else a regular file
    } cases[] = {
        {"folder is a file", "Trivelt/registry.reg", "Trivelt", false},
        {"file is a folder", "registry.reg", "registry.reg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path blocker = dir.Path() / c.blocker;
        if (c.blockerIsFolder) {
            fs::create_directory(blocker);
            WriteBytes(blocker / "inside", "precious");
        } else {
            WriteBytes(blocker, "precious");
        }
        Registry registry(dir.Path() / c.below);

        EXPECT_THROW(registry.WriteValue("Software\\T", "A", RegValue::String("1")), RegistryError);
        EXPECT_THROW(registry.CreateKey("Software\\T"), RegistryError);
        // Even KeyExists raises: a folder in the file's place, or a file in the folder's place, is
        // not an empty registry.
        EXPECT_THROW(registry.KeyExists("Software\\T"), RegistryError);
        EXPECT_EQ(ReadBytes(c.blockerIsFolder ? blocker / "inside" : blocker), "precious");
        // Only the blocker is in the folder, so nothing was created beside it.
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{c.blocker.string()});
    }
}

TEST(RegistryAtomic, RefusesLineBreaks) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    Registry registry(file);
    auto key = RegistryKey::OpenOrCreate(registry, "Software\\T");
    const std::string before = ReadBytes(file);

    // A line break in a value, a value name, a subkey or a key path is refused, since it would
    // split the line in the file.
    EXPECT_THROW(key.WriteString("A", "line 1\r\nline 2"), RegistryError);
    EXPECT_THROW(key.WriteString("A\nB", "x"), RegistryError);
    EXPECT_THROW(key.WriteString("Sec\ntion", "A", "x"), RegistryError);
    EXPECT_THROW(registry.CreateKey("Software\\U\n"), RegistryError);
    EXPECT_EQ(ReadBytes(file), before);
}

// Four threads, each with its own Registry, write 80 distinct names; each write reads and rewrites
// the whole file, so an unlocked interleaving would drop values.
TEST(RegistryAtomic, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    constexpr int kThreads = 4;
    constexpr int kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A Registry per thread, as separate processes would have.
            Registry registry(file);
            for (int i = 0; i < kWrites; ++i)
                registry.WriteValue("Software\\T",
                                    "V" + std::to_string(t) + "_" + std::to_string(i),
                                    RegValue::Dword(static_cast<std::uint32_t>(i)));
        });
    for (auto& thread : threads) thread.join();

    Registry registry(file);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(registry.ReadValue("Software\\T",
                                         "V" + std::to_string(t) + "_" + std::to_string(i)),
                      RegValue::Dword(static_cast<std::uint32_t>(i)));
    // No temporary file is left behind after the concurrent writes.
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"registry.reg"});
}

// UTF-16LE bytes of a text, as the Windows registry editor stores its exports.
std::string Le(std::u16string_view text) {
    // Each UTF-16 code unit becomes two bytes, low byte first.
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The same in UTF-16BE, which the registry editor does not write.
std::string Be(std::u16string_view text) {
    std::string bytes = Le(text);
    // Swapping each pair of bytes turns the little-endian form into big-endian.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// The same key path as kBoard.
const std::string kWithLpt = "Software\\Trivelt\\Board\\Система DORVAN";

// The station's key as an administrator brings it, and after the program has
// changed one value and added its own key.
struct CharsetCase {
    // Names the charset of the case.
    const char* name;
    // The file as it is found.
    std::string before;
    // The bytes expected after one value is changed and two sections are added.
    std::string after;
};

std::vector<CharsetCase> CharsetCases() {
    // Each case must read as the same texts, because one test checks all three; after the change,
    // one value changes in place and two new sections follow, each after a blank line.
    return {
        {"UTF-16LE export",
         Le(u"\uFEFFWindows Registry Editor Version 5.00\r\n"
            u"\r\n"
            u"; Стенд №3\r\n"
            u"[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n"
            u"\"W_Зав.№\"=\"00012345\"\r\n"
            u"\"Info LPT port\"=\"LPT2\"\r\n"
            u"\"Путь\"=\"C:\\\\DORVAN\\\\Протоколы\\\\\"\r\n"
            u"\r\n"),
         Le(u"\uFEFFWindows Registry Editor Version 5.00\r\n"
            u"\r\n"
            u"; Стенд №3\r\n"
            u"[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n"
            u"\"W_Зав.№\"=\"00012345\"\r\n"
            u"\"Info LPT port\"=\"LPT1\"\r\n"
            u"\"Путь\"=\"C:\\\\DORVAN\\\\Протоколы\\\\\"\r\n"
            u"\r\n"
            u"[HKEY_CURRENT_USER\\Software\\Trivelt\\ЛУКАР]\r\n"
            u"\r\n"
            u"[HKEY_CURRENT_USER\\Software\\Trivelt\\ЛУКАР\\System]\r\n"
            u"\"LastSelfTest\"=\"17.12.2026\"\r\n")},
        {"REGEDIT4 in Windows-1251",
         "REGEDIT4\r\n"
         "\r\n"
         "; \xD1\xF2\xE5\xED\xE4 \xB9\x33\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\\xD1\xE8\xF1\xF2\xE5\xEC\xE0 DORVAN]\r\n"
         "\"W_\xC7\xE0\xE2.\xB9\"=\"00012345\"\r\n"
         "\"Info LPT port\"=\"LPT2\"\r\n"
         "\"\xCF\xF3\xF2\xFC\"=\"C:\\\\DORVAN\\\\\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB\xFB\\\\\"\r\n"
         "\r\n",
         "REGEDIT4\r\n"
         "\r\n"
         "; \xD1\xF2\xE5\xED\xE4 \xB9\x33\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\\xD1\xE8\xF1\xF2\xE5\xEC\xE0 DORVAN]\r\n"
         "\"W_\xC7\xE0\xE2.\xB9\"=\"00012345\"\r\n"
         "\"Info LPT port\"=\"LPT1\"\r\n"
         "\"\xCF\xF3\xF2\xFC\"=\"C:\\\\DORVAN\\\\\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB\xFB\\\\\"\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\\xCB\xD3\xCA\xC0\xD0]\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\\xCB\xD3\xCA\xC0\xD0\\System]\r\n"
         "\"LastSelfTest\"=\"17.12.2026\"\r\n"},
        {"our own UTF-8",
         "Windows Registry Editor Version 5.00\r\n"
         "\r\n"
         "; Стенд №3\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n"
         "\"W_Зав.№\"=\"00012345\"\r\n"
         "\"Info LPT port\"=\"LPT2\"\r\n"
         "\"Путь\"=\"C:\\\\DORVAN\\\\Протоколы\\\\\"\r\n"
         "\r\n",
         "Windows Registry Editor Version 5.00\r\n"
         "\r\n"
         "; Стенд №3\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\Board\\Система DORVAN]\r\n"
         "\"W_Зав.№\"=\"00012345\"\r\n"
         "\"Info LPT port\"=\"LPT1\"\r\n"
         "\"Путь\"=\"C:\\\\DORVAN\\\\Протоколы\\\\\"\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\ЛУКАР]\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Trivelt\\ЛУКАР\\System]\r\n"
         "\"LastSelfTest\"=\"17.12.2026\"\r\n"},
    };
}

TEST(RegistryCharsets, ReadsAndRewritesEachAsItCame) {
    for (const CharsetCase& c : CharsetCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "registry.reg";
        WriteBytes(file, c.before);
        Registry registry(file);

        const auto key = RegistryKey::Open(registry, kWithLpt);
        ASSERT_TRUE(key);
        // Value names with non-ASCII letters and symbols are found in every charset.
        EXPECT_EQ(key->ReadString("W_Зав.№"), "00012345");
        EXPECT_EQ(key->ReadString("info lpt PORT"), "LPT2");
        EXPECT_EQ(key->ReadString("путь"), "C:\\DORVAN\\Протоколы\\");
        const auto board = RegistryKey::Open(registry, "Software\\Trivelt\\Board");
        ASSERT_TRUE(board);
        // The three-argument read reaches the same value through the parent key.
        EXPECT_EQ(board->ReadString("Система DORVAN", "W_Зав.№", "00000000"), "00012345");

        // The value changes from LPT2 to LPT1 in place, with its line order kept.
        registry.WriteValue(kWithLpt, "Info LPT port", RegValue::String("LPT1"));
        auto selfTest = RegistryKey::OpenOrCreate(registry, "Software\\Trivelt\\ЛУКАР");
        selfTest.WriteString("System", "LastSelfTest", "17.12.2026");
        // The rewritten file keeps the charset, byte-order mark and CRLF line ends it came with.
        EXPECT_BYTES(ReadBytes(file), c.after);
        EXPECT_EQ(registry.ReadValue("Software\\Trivelt\\ЛУКАР\\System", "LastSelfTest"),
                  RegValue::String("17.12.2026"));
    }
}

// What the file's charset cannot hold is refused, and the file stays.
TEST(RegistryCharsets, RefusesWhatTheCharsetCannotHold) {
    const struct {
        const char* name;
        std::string file;
        std::string value;
    } cases[] = {
        {"a letter beyond Windows-1251", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n",
         "\xE6\x97\xA5"},
        {"no UTF-8 into Windows-1251", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n",
         "\xC7\xE0\xE2"},
        {"no UTF-8 into UTF-16LE", Le(u"\uFEFF[HKEY_CURRENT_USER\\Software\\T]\r\n"), "\xFF"},
        {"no UTF-8 into UTF-8", "[HKEY_CURRENT_USER\\Software\\T]\r\n", "\xED\xA0\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "registry.reg";
        WriteBytes(file, c.file);
        Registry registry(file);
        // The text must be refused as a value's text, as a value name and as part of a key path
        // alike.
        EXPECT_THROW(registry.WriteValue("Software\\T", "A", RegValue::String(c.value)),
                     RegistryError);
        EXPECT_THROW(registry.WriteValue("Software\\T", c.value, RegValue::String("1")),
                     RegistryError);
        EXPECT_THROW(registry.WriteValue("Software\\T\\" + c.value, "A", RegValue::String("1")),
                     RegistryError);
        // The file keeps every byte after the three refusals.
        EXPECT_BYTES(ReadBytes(file), c.file);
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"registry.reg"});
    }
}

// A file the layer cannot parse raises on every operation and is never rewritten.
TEST(RegistryUnparsable, RaisesAndStaysByteForByte) {
    const std::string key = "[HKEY_CURRENT_USER\\Software\\T]\r\n";
    const std::u16string key16 = u"[HKEY_CURRENT_USER\\Software\\T]\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16LE cut in a character", Le(u"\uFEFF" + key16) + "x"},
        {"UTF-16LE with a lone surrogate", Le(u"\uFEFF" + key16 + u"\"A\"=\"\xD800\"\r\n")},
        {"UTF-16LE without its byte-order mark", Le(key16)},
        {"UTF-16BE", Be(u"\uFEFF" + key16)},
        {"Windows-1251 without REGEDIT4", key + "\"W_\xC7\xE0\xE2.\xB9\"=\"1\"\r\n"},
        // A lone CR does not end a line: the first line is not "REGEDIT4".
        {"Windows-1251 behind REGEDIT4 and a lone CR",
         "REGEDIT4\r" + key + "\"W_\xC7\xE0\xE2.\xB9\"=\"1\"\r\n"},
        {"REGEDIT4 with a byte Windows-1251 lacks", "REGEDIT4\r\n" + key + ";\x98\r\n"},
        {"a zero byte", key + std::string("\"A\"=\"1\0\"\r\n", 10)},
        {"a line longer than 64 KB", key + ";" + std::string(65536, 'x') + "\r\n"},
        {"a last line longer than 64 KB", key + std::string(65537, ';')},
        {"a UTF-16LE line longer than 64 KB",
         Le(u"\uFEFF" + key16 + u";" + std::u16string(32768, u'x') + u"\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "registry.reg";
        WriteBytes(file, c.bytes);
        Registry registry(file);

        // KeyExists and ReadValue raise instead of treating the file as empty.
        EXPECT_THROW(registry.KeyExists("Software\\T"), RegistryError);
        EXPECT_THROW(registry.ReadValue("Software\\T", "A"), RegistryError);
        // Open reports the failure as a missing key instead of raising.
        EXPECT_FALSE(RegistryKey::Open(registry, "Software\\T"));
        EXPECT_THROW(RegistryKey::OpenOrCreate(registry, "Software\\U"), RegistryError);
        try {
            registry.WriteValue("Software\\T", "A", RegValue::String("2"));
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            // The message carries the path, so the operator can find the broken file.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        EXPECT_BYTES(ReadBytes(file), c.bytes);
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"registry.reg"});
    }
}

// 64 KB exactly is still a line, read and written; what would make one longer is
// refused.
TEST(RegistryUnparsable, LinesUpTo64KB) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    // The name, the two quotes around it and around the text, and "=" add up to 6 bytes, so the
    // line without its line end is 65536 bytes.
    const std::string text(65536 - 6, 'x');  // "A"="..." is 65536 bytes
    WriteBytes(file, "[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"" + text + "\"\r\n");
    Registry registry(file);
    EXPECT_EQ(registry.ReadValue("Software\\T", "A"), RegValue::String(text));

    // The layer writes a line of exactly 64 KB as well.
    registry.WriteValue("Software\\T", "B", RegValue::String(text));
    EXPECT_EQ(registry.ReadValue("Software\\T", "B"), RegValue::String(text));
    const std::string before = ReadBytes(file);
    // One byte more is refused, both for a new value and for replacing an existing one.
    EXPECT_THROW(registry.WriteValue("Software\\T", "C", RegValue::String(text + "x")),
                 RegistryError);
    EXPECT_THROW(registry.WriteValue("Software\\T", "A", RegValue::String(text + "x")),
                 RegistryError);
    EXPECT_EQ(ReadBytes(file), before);
}

// Another process holds the writers' lock on the registry folder until told to
// let go, or for 30 s at most: a writer that waited for it all that time shows
// as such instead of hanging the test.
class LockHolder {
  public:
    // Two pipes: through ready the child reports whether it took the lock, and the parent closing
    // release tells the child to let go.
    explicit LockHolder(const fs::path& dir) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            // The folder itself is locked, not the registry file.
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            // 'y' is reported only if flock took the exclusive lock.
            char byte = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            // poll returns once the parent closes its write end, which makes the read end ready at
            // end of file, or after 30000 ms.
            pollfd release{release_[0], POLLIN, 0};
            ::poll(&release, 1, 30000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        // The parent waits for the child's byte; if the child exits without writing, read returns
        // 0 and Locked stays false.
        char byte = 'n';
        locked_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    // Closing the write end wakes the child's poll, and waitpid then reaps it.
    ~LockHolder() {
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Locked() const { return locked_; }

  private:
    // The parent keeps the write end and the child the read end.
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

TEST(RegistryLock, HeldByAnotherProcessRaisesAfterTwoSeconds) {
    TempDir dir;
    const fs::path file = dir / "registry.reg";
    Registry registry(file);
    registry.WriteValue("Software\\T", "A", RegValue::String("1"));
    const std::string before = ReadBytes(file);
    {
        LockHolder holder(dir.Path());
        ASSERT_TRUE(holder.Locked());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(registry.WriteValue("Software\\T", "A", RegValue::String("2")), RegistryError);
        const auto waited = std::chrono::steady_clock::now() - start;
        // The wait is at least about 2 s, with 100 ms of timer slack, and well below the holder's
        // 30 s, so the writer gives up on its own.
        EXPECT_GE(waited, std::chrono::milliseconds(1900));
        EXPECT_LT(waited, std::chrono::seconds(25));
        // Readers do not wait for writers.
        EXPECT_EQ(registry.ReadValue("Software\\T", "A"), RegValue::String("1"));
    }
    // The failed write left the file as it was.
    EXPECT_EQ(ReadBytes(file), before);
    // Once the holder has let go, writing works again.
    registry.WriteValue("Software\\T", "A", RegValue::String("2"));
    EXPECT_EQ(registry.ReadValue("Software\\T", "A"), RegValue::String("2"));
}

TEST(RegistryDefaultFile, FollowsXdgConfigHomeThenHome) {
    TempDir dir;
    {
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
        // The default file lies in a folder below XDG_CONFIG_HOME.
        EXPECT_EQ(Registry::DefaultFile(), dir / "cfg" / "Trivelt" / "registry.reg");

        // The default registry creates its folders on first write.
        Registry registry;
        // The default constructor uses DefaultFile.
        EXPECT_EQ(registry.File(), dir / "cfg" / "Trivelt" / "registry.reg");
        RegistryKey::OpenOrCreate(registry, "Software\\T").WriteString("A", "1");
        EXPECT_EQ(ReadBytes(dir / "cfg" / "Trivelt" / "registry.reg"),
                  kHead + "[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"1\"\r\n");
    }
    // An empty XDG_CONFIG_HOME counts as unset, so the file falls back to .config below HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", (dir / "home").string());
    EXPECT_EQ(Registry::DefaultFile(), dir / "home" / ".config" / "Trivelt" / "registry.reg");
}

}  // namespace
