#pragma once
// A file system for tests that watches which files are opened for reading.
#include "kit/platform/FileAccess.hpp"

#include <string>
#include <vector>

namespace kestrava::test {

// The real file system, noting the path of every file opened for reading
// (`openFile`); while `failure` is not 0, every operation fails with it.
class OpeningSpy : public FileAccess::FaultInjectingFileSystem {
  public:
    OpeningSpy();

    std::vector<std::string> opened;
    int failure = 0;
};

} // namespace kestrava::test
