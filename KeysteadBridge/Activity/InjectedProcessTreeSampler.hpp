#pragma once

#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// A sample and its depth below the root (0 for the root).
using InjectedProcessTreeSampleWithDepth = std::pair<InjectedProcessTreeSample, std::int64_t>;

// Reads the process table from /proc. Zombies count as gone: they have
// ended and only wait to be collected.
namespace InjectedProcessTreeSampler {

// Most bytes of a process's argument record read; the argument the limit
// cuts is left out.
inline constexpr std::size_t maximumArgumentBytes = 64 * 1024;

std::vector<std::int32_t> listAllProcessIdentifiers();
// Every readable, living process with its parent and start time.
std::vector<InjectedProcessTopologySample> topologySamples();
std::vector<std::string> processArguments(std::int32_t pid);
// The root and everything below it, breadth first.
std::vector<InjectedProcessTreeSampleWithDepth>
descendants(std::int32_t rootPID, const std::vector<InjectedProcessTreeSample>& samples);
std::vector<InjectedProcessTreeSample> samples(std::int32_t rootPID,
                                               const std::vector<InjectedProcessTopologySample>& topology);
using DetailProvider = std::function<std::optional<InjectedProcessDetail>(std::int32_t)>;
std::vector<InjectedProcessTreeSample> samples(std::int32_t rootPID,
                                               const std::vector<InjectedProcessTopologySample>& topology,
                                               const DetailProvider& details);
// The root and its descendants from a walk of the whole table.
std::vector<InjectedProcessTreeSample> sample(std::int32_t rootPID);

} // namespace InjectedProcessTreeSampler

// The same samples as InjectedProcessTreeSampler::sample, found by walking
// the kernel's children lists down from the root instead of reading every
// process of the system, so a look costs what the tree holds, not what the
// machine runs. Those lists may miss a child while processes fork, so a
// process of the last look that still lives under a parent found now is
// kept. Arguments are read once per process: a node keeps those it was
// first seen with. One instance per watched root; calls are serialised.
class InjectedProcessTreeChildrenSampler {
public:
    std::vector<InjectedProcessTreeSample> operator()(std::int32_t rootPID);

private:
    std::mutex mutex_;
    std::vector<InjectedProcessTopologySample> last_;
    std::map<std::string, InjectedProcessDetail> details_;
};

namespace InjectedProcessTreeMerger {
// Merges one sample into the run: new processes become nodes (at most
// InjectedProcessTreeRun::maximumNodes), those gone get exit status 0, and
// a root recorded before its start time was known takes the real one.
InjectedProcessTreeApplyResult apply(const InjectedProcessTreeRun& run,
                                     const std::vector<InjectedProcessTreeSampleWithDepth>& samples,
                                     platform::Date at);
} // namespace InjectedProcessTreeMerger

} // namespace quorvel
