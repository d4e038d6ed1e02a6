/*
 * Hands the process arguments to run_program and returns its exit code.
 */
#include "app/ui/program_entry.h"

int main(int argc, char** argv) {
    return run_program(argc, argv);
}
