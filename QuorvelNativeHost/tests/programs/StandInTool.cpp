// quorvel-test-stand-in-tool: what the native host's tests run in the
// command-line tool's place. What it does comes from its environment,
// which the host passes on unchanged:
//   STAND_IN_RECORD   a file it appends its arguments to (one line, each
//                     argument ended by a tab) and "stdin=null" or
//                     "stdin=other" on the next
//   STAND_IN_OUTPUT   a file whose bytes it writes to standard output
//   STAND_IN_BYTES    that many bytes of "x" written to standard output
//   STAND_IN_ERROR    text written to standard error
//   STAND_IN_ERROR_BYTES  that many bytes of "e" written to standard error
//   STAND_IN_STATUS   its exit status
//   STAND_IN_SIGNAL   a signal it ends itself with
// Built only with the tests.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("STAND_IN_RECORD")) {
        std::ofstream file(record, std::ios::app);
        for (int index = 1; index < argc; ++index) {
            file << argv[index] << '\t';
        }
        struct stat input {};
        struct stat null {};
        const bool isNull = ::fstat(STDIN_FILENO, &input) == 0 && ::stat("/dev/null", &null) == 0 &&
                            S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
        file << "\nstdin=" << (isNull ? "null" : "other") << "\n";
    }
    if (const char* output = std::getenv("STAND_IN_OUTPUT")) {
        std::ifstream file(output, std::ios::binary);
        std::cout << std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (const char* bytes = std::getenv("STAND_IN_BYTES")) {
        const std::string chunk(65536, 'x');
        for (long left = std::atol(bytes); left > 0; left -= static_cast<long>(chunk.size())) {
            std::cout.write(chunk.data(), std::min<long>(left, static_cast<long>(chunk.size())));
        }
    }
    if (const char* bytes = std::getenv("STAND_IN_ERROR_BYTES")) {
        std::cerr << std::string(static_cast<std::size_t>(std::atol(bytes)), 'e');
    }
    std::cout.flush();
    if (const char* error = std::getenv("STAND_IN_ERROR")) {
        std::cerr << error;
    }
    if (const char* signal = std::getenv("STAND_IN_SIGNAL")) {
        std::raise(std::atoi(signal));
    }
    return std::atoi(std::getenv("STAND_IN_STATUS") ? std::getenv("STAND_IN_STATUS") : "0");
}
