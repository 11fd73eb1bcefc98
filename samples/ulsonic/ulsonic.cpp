#include <cstdio>

int main() {
    std::fprintf(stderr, "ulsonic: the sensor console is not there yet\n");
    return 1;
}
