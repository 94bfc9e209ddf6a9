// The file system that records every file opened for reading.
#include "support/OpeningSpy.hpp"

namespace kestrava::test {

OpeningSpy::OpeningSpy()
    : FaultInjectingFileSystem(FileAccess::real(),
                               [this](FileAccess::Operation op, const std::string& path, const std::string&) {
                                   if (op == FileAccess::Operation::openFile)
                                       opened.push_back(path);
                                   return failure;
                               }) {}

} // namespace kestrava::test
