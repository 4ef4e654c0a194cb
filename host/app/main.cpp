// quorvex: the desktop program (page server, commands, window or browser mode).
#include <cstdio>

int main() {
    std::puts("The Quorvex interface is being built.");
    return 0;
}
