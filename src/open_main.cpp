#include "tolvane/open/open.hpp"

int main(int argc, char** argv) {
    return tolvane::open_main(argc, argv);
}
