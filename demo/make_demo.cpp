// wandrpm-demo: writes the demo installation into a directory that then
// serves as drive C:, and says how to try the programs on it. An existing
// installation there is never overwritten.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "demo/queue_fixture.h"

namespace {

// The commands to try, with the installation's own paths; wandrq too is run
// in the installation, where it finds its configuration.
void PrintNextSteps(const std::filesystem::path& root)
{
    const std::string drive = "DOSDRIVE_C='" + root.string() + "'";
    const std::string cd = "cd '" + (root / "LURM").string() + "' && ";
    std::cout << "Demo installation written to " << root.string() << " (drive C:). Try:\n"
              << "  " << cd << drive << " wandrq list BETA0001\n"
              << "  " << cd << drive << " wandrpm --dry-run\n"
              << "  " << cd << drive << " wandrpm\n"
              << "  " << cd << drive << " wandrq list 0001BETA\n"
              << "  " << cd << drive << " wandrq list WPMBEH\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::cout << "usage: wandrpm-demo <directory>\n";
        return 0;
    }
    if (arg == "--version") {
        std::cout << "wandrpm-demo, WandrPM Version 1.2\n";
        return 0;
    }
    if (argc != 2 || arg.empty() || arg[0] == '-') {
        std::cerr << "usage: wandrpm-demo <directory>\n";
        return 2;
    }
    try {
        const std::filesystem::path root = std::filesystem::absolute(argv[1]);
        if (std::filesystem::exists(std::filesystem::symlink_status(root / "LURM"))) {
            std::cerr << "wandrpm-demo: " << (root / "LURM").string()
                      << " exists already; nothing written (choose an empty directory)\n";
            return 1;
        }
        wandr::demo::WriteDemoInstallation(root);
        PrintNextSteps(root);
    } catch (const std::exception& e) {
        std::cerr << "wandrpm-demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
