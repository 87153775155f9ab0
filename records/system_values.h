#pragma once

#include <string>

#include "platform/registry.h"

namespace records {

// The values a station in system mode keeps below the board key, read anew each
// time. Opening adds the board key when it is missing and raises the registry
// error when it cannot.
class SystemValues {
  public:
    explicit SystemValues(const platform::Registry& registry);

    // The value, or the default when it or the subkey is missing.
    std::string Read(const char* name, const char* defaultValue) const;
    // The station's number ("W_Зав.№").
    std::string StationNumber() const;

  private:
    platform::RegistryKey key_;
};

}  // namespace records
