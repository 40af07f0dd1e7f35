#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace soriel::maj {

// Extracts a .tar.gz held in memory into the existing, empty folder `dossier`: regular files,
// folders and symbolic links only, with their permission bits (set-id bits dropped). Refuses the
// whole archive, with the reason, on an absolute path, a ".." component, a link whose target
// leaves the tree, a path through a link, a hard link or any other kind of entry; what was
// written by then stays in `dossier` for the caller to remove.
std::optional<std::string> extraire_tar_gz(std::string_view archive, const std::string& dossier);

}  // namespace soriel::maj
