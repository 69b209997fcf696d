#include "tolvane/ui/app.hpp"

int main(int argc, char** argv) {
    return tolvane::main(argc, argv);
}
