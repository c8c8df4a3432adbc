// The vyxa command line: make, list, test or extract a VYX archive.
#pragma once

namespace vyxa {

int RunVyxa(int argc, char** argv);

}  // namespace vyxa
