// The main of every benchmark program that has none of its own.

#include "BenchMain.hpp"

int main(int argc, char** argv) {
    return quorvel::bench::runBenchmarks(argc, argv);
}
