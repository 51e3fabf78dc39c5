// Failures said in plain words and naming the file: on stderr, or with --json as
// {"error": {"status": N, "message": "..."}} on stdout.
#ifndef NQMP4_TOOL_ERRORS_H
#define NQMP4_TOOL_ERRORS_H

#include <string>

#include "commands.h"
#include "api/nqmp4core.h"

namespace nqmp4tool {

// Why `file` could not be opened with the library, which answered `status`: looks at the path (no
// such file, a directory, empty, cut off inside the movie box) or the address (connection refused,
// the server's HTTP status, https) to say more than the status does.
std::string DescribeOpenFailure(const std::string& file, Mp4Status status);

// Reports that the file of `o` could not be opened; returns the exit status (1).
int ReportFileError(const Options& o, Mp4Status status);
// Reports any other failure in `o`'s file with its own message; returns 1.
int ReportFailure(const Options& o, Mp4Status status, const std::string& message);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_ERRORS_H
