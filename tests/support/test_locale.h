#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Compiles a locale of the tests' own into a folder, to be found through LOCPATH.
// The categories that ownSource defines are its own; all others are copied from
// ru_RU. False when localedef failed.
bool CompileTestLocale(const std::filesystem::path& dir, const std::string& name,
                       const std::string& charset, const std::string& ownSource);

// Sets one category of the C library's locale for the life of the object and puts
// back the one set before, so guards nest. Ok() is false when the locale is
// missing; nothing changed then.
class ScopedCLocale {
  public:
    ScopedCLocale(int category, const char* name);
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;
    bool Ok() const { return ok_; }

  private:
    int category_;
    std::string previous_;
    bool ok_;
};

}  // namespace testsupport
