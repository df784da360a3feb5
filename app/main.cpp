// Whorlcraft: particles that travel, turn and wander, and leave their trails.
#include <cstdio>

#include "app/options.h"
#include "app/run.h"

// Hands the command line to parse_options and acts on its verdict: an error goes to standard error
// with status 2, help or version to standard output with 0, and otherwise run_program supplies the
// exit status.
int main(int argc, char** argv) {
    app::Options options;
    std::string error;
    switch (app::parse_options(argc, argv, options, error)) {
        case app::ParseResult::Error:
            std::fprintf(stderr, "whorlcraft: %s\n", error.c_str());
            return 2;
        case app::ParseResult::Exit:
            if (options.help) std::fputs(app::usage_text(), stdout);
            else std::printf("whorlcraft %s\n", WHORL_VERSION);
            return 0;
        case app::ParseResult::Run: break;
    }
    return app::run_program(options);
}
