# Sourced by the scripts (after set -euo pipefail): puts the shell at the repository's root
# and installs what is missing.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh

# configure BUILD-FOLDER [CMAKE-OPTION...]: the build folder with Ninja, RelWithDebInfo.
configure() {
    local folder=$1
    shift
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
