// The main of every application test that brings none of its own: one
// ordinary desktop screen. (A test file with a main of its own, for other
// screens, leaves this one out of its link.)
#include "support/AppTestRun.hpp"

int main(int argc, char** argv) {
    return kestrava::test::runApplicationTests(argc, argv, {kestrava::test::desktopScreen()});
}
