#include "platform/windows_console.h"

#include <gtest/gtest.h>

#include "layer_support.h"

namespace {

// Output sent to a file (cmd's "> file", an installer's pipe) must stay there after the console is
// attached.
TEST(ParentConsole, RedirectedOutputKeepsItsTarget) {
    NonAsciiFolder folder;
    const std::filesystem::path output = folder.path() / L"ausgabe.txt";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const HANDLE child = start_process(
        L"\"" + this_program().wstring() + L"\" " + PRINT_AFTER_ATTACH + L" \"Hilfe: Größe €\"", file);
    CloseHandle(file);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(process_ended_within(child, 10000));
    CloseHandle(child);
    EXPECT_EQ(read_file(output), "Hilfe: Größe €");
}

// "--help > NUL": NUL is a character device like the console, and output sent there must not reach the
// console. The program that writes starts without a console, as the GUI program does, below one that has
// its own, so it really attaches.
TEST(ParentConsole, OutputSentToNulStaysThere) {
    NonAsciiFolder folder;
    const std::filesystem::path report = folder.path() / L"bericht.txt";
    const HANDLE parent = start_process(L"\"" + this_program().wstring() + L"\" " + REPORT_UNDER_OWN_CONSOLE +
                                            L" \"" + report.wstring() + L"\"",
                                        nullptr, CREATE_NEW_CONSOLE);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(process_ended_within(parent, 20000));
    CloseHandle(parent);
    EXPECT_EQ(read_file(report), "kept");
}

}  // namespace
