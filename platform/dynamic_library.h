#pragma once

#include <string>

namespace platform {

// A shared library loaded by name through the loader's usual search, released
// when the object goes.
class DynamicLibrary {
  public:
    explicit DynamicLibrary(const std::string& fileName);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* Symbol(const std::string& name) const;
    // The loader's last message, for the one line on standard error.
    const std::string& LastError() const { return error_; }

  private:
    void* handle_ = nullptr;
    mutable std::string error_;
};

}  // namespace platform
