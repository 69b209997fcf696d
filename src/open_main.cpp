#include "tolvane/open/open.hpp"

int main(int argc, char** argv) {
    tolvane::open_main(argc, argv);
}
