// Every test process gets HOME and XDG folders of its own, made fresh and removed
// at the end, so tests run in parallel and never touch a user's calibration or
// registry; and one known locale to start from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const testsupport::TempDir root;
    for (const auto& [variable, folder] :
         {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_DATA_HOME", "data"}}) {
        std::filesystem::create_directory(root / folder);
        setenv(variable, (root / folder).c_str(), 1);
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    return RUN_ALL_TESTS();
}
