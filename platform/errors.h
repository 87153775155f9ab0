#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

// An error that ends the current operation unless a caller handles it. Its kind
// is what the crash report names.
class Error : public std::runtime_error {
  public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& Kind() const { return kind_; }

  private:
    std::string kind_;
};

// A text that is not a number.
class ConvertError : public Error {
  public:
    explicit ConvertError(const std::string& message) : Error("EConvertError", message) {}
};

// A file that cannot be opened, read, written or closed.
class InOutError : public Error {
  public:
    explicit InOutError(const std::string& message) : Error("EInOutError", message) {}
};

// The input/output error of a file operation that the system refused:
// <action> file "<file>". <reason>
inline InOutError FileError(const std::string& action, const std::string& file,
                            const std::string& reason) {
    return InOutError(action + " file \"" + file + "\". " + reason);
}
inline InOutError FileError(const std::string& action, const std::string& file, int errorNumber) {
    return FileError(action, file, std::generic_category().message(errorNumber));
}

// A registry value of the wrong type, or a registry file that cannot be written.
class RegistryError : public Error {
  public:
    explicit RegistryError(const std::string& message) : Error("ERegistryException", message) {}
};

// Floating-point trouble: division by zero, overflow, invalid operation.
class MathError : public Error {
  public:
    MathError(std::string kind, const std::string& message) : Error(std::move(kind), message) {}
};

}  // namespace platform
