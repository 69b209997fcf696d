#include "tolvane/open/message.hpp"

int main(int argc, char** argv) {
    return tolvane::message_main(argc, argv);
}
