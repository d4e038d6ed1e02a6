#pragma once

// The process's entry: working folders, command line, then the subcommand or the main window.
int run_program(int argc, char** argv);
