#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("vantrel %s\n", VANTREL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "Error: the control window is not part of this build yet\n");
    return 1;
}
