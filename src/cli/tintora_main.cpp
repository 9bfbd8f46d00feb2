// The command-line program: thin dispatch to the service and the pipeline.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tintora serve|analyze ...\n");
        return 2;
    }
    std::fprintf(stderr, "tintora: unknown command '%s'\n", argv[1]);
    return 2;
}
