// The board a program gets when no test installed one.
#include <cstdio>
#include <cstdlib>

#include "board.hpp"

namespace orvsim {

std::unique_ptr<Board> make_default_board() {
    const char* config = std::getenv("ORVKIT_SIM");
    if (config && *config) {
        std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM is not understood yet: %s\n", config);
        std::exit(2);
    }
    return std::make_unique<Board>();
}

}  // namespace orvsim
