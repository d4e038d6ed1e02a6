/*
 * Checks the kill-on-close job from outside, with real processes: this program is started again in
 * a helper role, and the handles show whether the children live or have ended.
 */
#include "platform/windows_child_job.h"

#include <gtest/gtest.h>

#include <fstream>

#include "layer_support.h"

namespace {

// A holder process places a sleeping child into its job; ending the holder the hard way (as a crash
// would) must end the child too.
TEST(ChildJob, AChildEndsWhenTheProcessHoldingTheJobIsKilled) {
    NonAsciiFolder folder;
    const std::filesystem::path id_file = folder.path() / L"kind.pid";
    const HANDLE holder = start_process(L"\"" + this_program().wstring() + L"\" " + HOLD_CHILD_IN_JOB +
                                        L" \"" + id_file.wstring() + L"\"");
    ASSERT_NE(holder, nullptr);
    DWORD child_id = 0;
    for (int i = 0; i < 200 && child_id == 0; ++i) {
        // The 50 ms wait paces the polling, up to 10 seconds in all, and also notices a holder
        // that ended early.
        ASSERT_FALSE(process_ended_within(holder, 50)) << "the holder could not place its child";
        std::ifstream(id_file) >> child_id;
    }
    ASSERT_NE(child_id, 0u);
    // Opened while the child still runs, so the handle keeps naming this process even after its
    // end.
    const HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(process_ended_within(child, 200));

    TerminateProcess(holder, 9);
    EXPECT_TRUE(process_ended_within(child, 10000));
    CloseHandle(child);
    CloseHandle(holder);
}

TEST(ChildJob, AProcessThatIsGoneCannotBePlaced) {
    const HANDLE child =
        start_process(L"\"" + this_program().wstring() + L"\" " + ECHO_ARGUMENTS + L" NUL 0");
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(process_ended_within(child, 10000));
    // The id is read before the handle closes, as it cannot be asked for afterwards.
    const DWORD id = GetProcessId(child);
    CloseHandle(child);
    EXPECT_FALSE(add_to_kill_on_close_job(id));
}

}  // namespace
