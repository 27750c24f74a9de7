// How many entries a folder lists (its own "." and ".." and hidden names aside): /proc/self/task for the
// process's threads, /proc/self/fd for its descriptors.
#pragma once

#include <dirent.h>

namespace test_support {

inline int EntriesOf(const char* path) {
    int count = 0;
    if (DIR* folder = opendir(path)) {
        while (dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++count;
        closedir(folder);
    }
    return count;
}

}  // namespace test_support
