// Writes the demo installation into a directory that then serves as drive C:.
#include <exception>
#include <iostream>

#include "demo/queue_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_demo <directory>\n";
        return 2;
    }
    try {
        wandr::demo::WriteDemoInstallation(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make_demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
