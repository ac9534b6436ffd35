// Feeds every saved input of a corpus to one libFuzzer entry point, without
// libFuzzer, so the ordinary test build checks the whole corpus under its
// sanitizers. A crash, a failed check of the entry point (std::abort) or an
// escaping exception ends the process abnormally; the input it was running
// is named on standard error just before.
//
//   <program> <corpus folder or input file>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Folders are searched recursively; the order is fixed so that a failure is
// reproducible.
bool collect(const fs::path& argument, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
        inputs.push_back(argument);
        return true;
    }
    if (!fs::is_directory(argument, error)) {
        std::cerr << argument << " is neither a file nor a folder\n";
        return false;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            found.push_back(it->path());
        }
    }
    if (error) {
        std::cerr << "Cannot read " << argument << ": " << error.message() << '\n';
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool replay(const fs::path& input) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::cerr << "Cannot open " << input << '\n';
        return false;
    }
    const std::vector<char> content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A buffer of exactly the input's size, as libFuzzer hands it over, so
    // that the address sanitizer sees every read past its end.
    const auto bytes = std::make_unique<std::uint8_t[]>(content.size());
    std::copy(content.begin(), content.end(), bytes.get());
    std::cerr << "Running " << input.string() << " (" << content.size() << " bytes)" << std::endl;
    (void)LLVMFuzzerTestOneInput(bytes.get(), content.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <corpus folder or input file>...\n";
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            return 2;
        }
    }
    // An empty corpus would pass without checking anything.
    if (inputs.empty()) {
        std::cerr << "No inputs to replay\n";
        return 2;
    }
    for (const fs::path& input : inputs) {
        if (!replay(input)) {
            return 1;
        }
    }
    std::cerr << "Replayed " << inputs.size() << " inputs\n";
    return 0;
}
