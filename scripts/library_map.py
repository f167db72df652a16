"""The CMake map of the tree's targets (build/layering.map), read by the
source checks of scripts/."""

import os


def read_map(path):
    """Returns {target: (kind, folder, [linked targets])} from the CMake map."""
    layers = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if len(words) < 3:
                raise ValueError(f"{path}:{number}: expected a target, its kind and its folder")
            layers[words[0]] = (words[1], os.path.normpath(words[2]), words[3:])
    return layers


def library_folders(path):
    """The folders of the map's libraries (kind "library"), in map order."""
    return [folder for kind, folder, _ in read_map(path).values() if kind == "library"]
