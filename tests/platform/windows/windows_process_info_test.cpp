/*
 * Starts a copy of this test program as a child to check looking up its image path and ending it,
 * and creates a named event to check that it can be signalled by name.
 */
#include "platform/windows_process_info.h"

#include <gtest/gtest.h>

#include "layer_support.h"

namespace {

TEST(ProcessInfo, NamesTheProgramOfARunningProcessOnly) {
    NonAsciiFolder folder;
    const std::filesystem::path program = folder.path() / L"caddy ä.exe";
    std::filesystem::copy_file(this_program(), program);
    const HANDLE child = start_process(L"\"" + program.wstring() + L"\" " + SLEEP);
    ASSERT_NE(child, nullptr);
    const DWORD id = GetProcessId(child);

    EXPECT_EQ(std::filesystem::path(process_image_path(id)), program);
    EXPECT_TRUE(terminate_process(id));
    EXPECT_TRUE(process_ended_within(child, 0));
    // The child handle is still open here, so the system cannot have given the id to another
    // process.
    EXPECT_EQ(process_image_path(id), L"");
    CloseHandle(child);
}

TEST(ProcessInfo, SetsTheShutdownEventAServerWaitsOn) {
    const std::wstring name = L"MySQLShutdown" + std::to_wstring(GetCurrentProcessId());
    // No event of this name exists yet; the process id in the name keeps parallel runs apart.
    EXPECT_FALSE(signal_named_event(name));
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(signal_named_event(name));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

}  // namespace
