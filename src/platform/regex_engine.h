#pragma once

// Qt's regular expressions run without PCRE2's just-in-time compiler on Windows. A JIT match on a
// background thread that needs more than the default JIT stack makes Qt give that thread a stack of its
// own in a thread_local; with the MinGW runtime its clean-up then never lets the process end (the last
// thread waits for ever in the exit). The interpreter needs no such stack, and the manager's expressions
// run over short texts. Call it first in main, before any expression is matched: Qt reads the setting
// once.
void use_interpreted_regular_expressions();
