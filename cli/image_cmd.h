// The image command: a raw sector-by-sector copy of a source, with the list of
// unreadable sectors beside it.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace qv::cli {

struct ImageArgs {
    std::string source;
    std::string out;
    bool force = false;  // allow an existing file or a block device as OUT
};

void addImageOptions(CLI::App& cmd, ImageArgs& a);
int imageCommand(const ImageArgs& a);

}  // namespace qv::cli
