#include "platform/windows_shell_elevation.h"

#include <gtest/gtest.h>

#include "layer_support.h"

namespace {

// The elevated start is the shell's "runas" verb; wine starts it without a prompt, so the program path,
// its arguments and the exit code can be checked here (the prompt itself only on Windows).
TEST(ShellElevation, StartsAProgramWithANonAsciiPathAndArgumentsAndReportsItsExitCode) {
    NonAsciiFolder folder;
    const std::filesystem::path program = folder.path() / L"Hilfsprogramm Ä €.exe";
    std::filesystem::copy_file(this_program(), program);
    const std::filesystem::path output = folder.path() / L"Ausgabe ß.txt";

    const std::wstring parameters =
        std::wstring(ECHO_ARGUMENTS) + L" \"" + output.wstring() + L"\" 7 \"Größe € 日本\" zweites";
    const ShellElevationResult result =
        shell_execute_runas(program.wstring(), parameters, folder.path().wstring(), true);

    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.exit_code_known);
    EXPECT_EQ(result.exit_code, 7u);
    EXPECT_EQ(read_file(output), "Größe € 日本\nzweites\n");
}

TEST(ShellElevation, AMissingProgramIsNotStarted) {
    NonAsciiFolder folder;
    const ShellElevationResult result =
        shell_execute_runas((folder.path() / L"fehlt.exe").wstring(), L"", folder.path().wstring(), true);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.exit_code_known);
}

}  // namespace
