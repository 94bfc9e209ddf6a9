// Whether the test command started the private keyring, as its environment tells.
#include "support/TestServices.hpp"

#include <cstdlib>
#include <string_view>

namespace kestrava::test {

bool secretServiceStarted() {
    const char* started = std::getenv("KESTRAVA_SECRET_SERVICE");
    return started != nullptr && std::string_view(started) == "1";
}

} // namespace kestrava::test
