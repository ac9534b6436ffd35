// The main of every test program: it refuses to start outside a home made
// for the run, so a test started by hand from a developer's shell never
// reaches the developer's own vault, settings or sockets.

#include "TestSupport/TestHome.hpp"

#include <gtest/gtest.h>

#include <iostream>

int main(int argc, char** argv) {
    using namespace quorvel::testing_support;
    const char* program = argc > 0 ? argv[0] : "this test program";
    if (const auto refusal = testHomeRefusal(TestHomeEnvironment::current())) {
        std::cerr << program << ": refusing to run: " << *refusal << ".\n" << testHomeAdvice(program);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
