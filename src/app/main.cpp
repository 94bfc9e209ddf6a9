// Kestrava: finds duplicate photos and moves the surplus copies aside.
#include "app/App.hpp"

int main(int argc, char** argv) {
    return kestrava::app::runApplication(argc, argv);
}
