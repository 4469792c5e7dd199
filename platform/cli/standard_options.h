// What every program of the suite answers before it does anything else:
// --help and --version on standard output (exit 0), and, for a program with
// windows, one line on standard error and exit 1 when there is no display
// (Qt would abort with a core).
#pragma once

struct CliProgram {
    const char *name;   // "SKBackend"
    const char *usage;  // the lines after "Usage: "
};

// -1 to go on, else the exit code: --help/-h or --version as the only
// argument is answered here.
int cli_standard_options(int argc, char **argv, const CliProgram &program);
// -1 to go on, else 1 after telling why there is no display to draw on.
int cli_require_display(const CliProgram &program);
