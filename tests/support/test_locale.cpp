/*
 * Builds and applies C library locales for tests. CompileTestLocale assembles a localedef source,
 * writes it next to the output and runs localedef through the shell. ScopedCLocale saves the
 * category's current name before switching and restores it on destruction.
 */
#include "tests/support/test_locale.h"

#include <clocale>
#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace testsupport {

bool CompileTestLocale(const std::filesystem::path& dir, const std::string& name,
                       const std::string& charset, const std::string& ownSource) {
    std::string source = ownSource;
    for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                                 "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
                                 "LC_IDENTIFICATION", "LC_NUMERIC", "LC_TIME"}) {
        // A category counts as defined when its name followed by a newline appears anywhere in
        // ownSource. For example, "LC_TIME\n...END LC_TIME\n" suppresses the LC_TIME copy block.
        if (ownSource.find(std::string(category) + "\n") != std::string::npos) continue;
        source += std::string(category) + "\ncopy \"ru_RU\"\nEND " + category + "\n";
    }
    WriteBytes(dir / (name + ".source"), source);
    // -c makes localedef write its output despite warnings. Its messages are discarded, and only
    // the exit status decides the result.
    const std::string command = "localedef -c -i '" + (dir / (name + ".source")).string() +
                                "' -f " + charset + " '" + (dir / name).string() +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

ScopedCLocale::ScopedCLocale(int category, const char* name) : category_(category) {
    // Copied into a string because a later setlocale call may overwrite the returned buffer. A
    // null result falls back to "C".
    const char* previous = setlocale(category, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    ok_ = setlocale(category, name) != nullptr;
}

ScopedCLocale::~ScopedCLocale() {
    setlocale(category_, previous_.c_str());
}

}  // namespace testsupport
