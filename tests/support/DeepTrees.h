#pragma once
// Trees deeper than the host's path limit, for tests: made and removed through folder
// descriptors, since no call that takes a whole path reaches their bottom.

#include <string>
#include <sys/resource.h>
#include <vector>

// Chains of folders whose host path runs far beyond the host's limit: many short names, and
// few names of the longest kind.
struct DeepChain {
    const char* what;
    std::vector<std::string> names;
};
std::vector<DeepChain> DeepChains();

// While it lives, the process may hold at most this many descriptors (never more than it was
// allowed before).
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    struct rlimit saved_ {};
};

// Makes the chain of folders names[0]/names[1]/... below the existing folder root and a file
// of that content at its bottom; returns the descriptor-free relative parts of the file
// (names, then fileName).
std::vector<std::string> MakeDeepFile(const std::string& root, const std::vector<std::string>& names,
                                      const std::string& fileName, const std::string& content);

// Whether the file at the relative parts below root exists (the parts are entered one at a
// time, links not followed).
bool DeepFileExists(const std::string& root, const std::vector<std::string>& parts);

// Removes the folder and everything below it, however deep, read-only folders included;
// links are removed, never followed. At most two descriptors are open at a time.
void RemoveTree(const std::string& root);
