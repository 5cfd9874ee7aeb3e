#include "tests/support/HostFiles.h"

#include <fstream>
#include <sstream>

std::optional<std::string> ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes)
{
    std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}
